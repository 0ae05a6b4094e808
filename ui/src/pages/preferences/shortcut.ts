import { BaseDirectory, exists, readTextFile, writeTextFile } from '../../bridge/fs'
import { isRegistered, register, unregisterAll } from '../../bridge/system'
import { errorText } from '../errorText'

export const SHORTCUT_FILE = 'shortcut_preference.json'
export const SHORTCUT_REGISTERED_LOG = 'shortcut registered...'
export const INVALID_SHORTCUT_TEXT = 'Invalid shortcut format. Please enter it like this: Cmd+Shift+R'

export interface Suggestion {
  heading: string
  accelerator: string
  description: string
}

export const SUGGESTIONS: Suggestion[] = [
  { heading: 'Cmd + Shift + U', accelerator: 'Cmd+Shift+U', description: 'U for Update name 🧠' },
  { heading: 'Cmd + Shift + F', accelerator: 'Cmd+Shift+F', description: 'F for File Rename 🧠' },
  { heading: 'Cmd + R', accelerator: 'Cmd+R', description: 'R for Rename 🧠' },
]

// The toast text of a failed registration.
export function shortcutErrorText(error: string): string {
  return error.includes('AcceleratorParseError') || error.includes('Invalid accelerator')
    ? INVALID_SHORTCUT_TEXT
    : `Error: ${error}`
}

// The saved accelerator, or null when there is no preference file; a file that
// cannot be read or is not a preference rejects.
export async function readShortcut(): Promise<string | null> {
  if (!(await exists(SHORTCUT_FILE, { dir: BaseDirectory.AppConfig }))) return null
  const preference: unknown = JSON.parse(await readTextFile(SHORTCUT_FILE, { dir: BaseDirectory.AppConfig }))
  if (typeof preference !== 'object' || preference === null || !('shortcut' in preference)) {
    throw new TypeError(`${SHORTCUT_FILE} has no shortcut`)
  }
  const { shortcut } = preference
  if (typeof shortcut !== 'string') throw new TypeError(`${SHORTCUT_FILE}: shortcut must be a text`)
  return shortcut
}

// Registers the accelerator for this session (its presses only reach the
// console: the rename handler takes it over at the next start) and starts
// writing the preference without waiting for it. Rejects with the toast text
// when the accelerator cannot be registered; nothing is written then.
export async function saveShortcut(accelerator: string, description?: string): Promise<void> {
  try {
    // The application's own registration of it would make registering fail.
    if (await isRegistered(accelerator)) await unregisterAll()
    await register(accelerator, (pressed) => console.log(SHORTCUT_REGISTERED_LOG, pressed))
  } catch (error) {
    throw shortcutErrorText(errorText(error))
  }
  const preference = description === undefined ? { shortcut: accelerator } : { shortcut: accelerator, description }
  writeTextFile(SHORTCUT_FILE, JSON.stringify(preference), { dir: BaseDirectory.AppConfig }).catch(() => {})
}
