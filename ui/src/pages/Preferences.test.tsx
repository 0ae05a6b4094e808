import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type Answer } from '../test/fakeBridge'
import { APP_DIR, fakeFiles } from '../test/fakeFiles'
import { renderPage, settle } from './pageTesting'
import { Preferences } from './Preferences'
import { shortcutErrorText } from './preferences/shortcut'

const SHORTCUT_FILE = `${APP_DIR}/shortcut_preference.json`
const WATCH_FILE = `${APP_DIR}/watch_preference.json`
const PROMPT_FILE = `${APP_DIR}/custom_prompt.txt`

function setUp(
  files: Record<string, string | null> = {},
  shortcuts: { registered?: string[]; register?: (shortcut: string) => Answer } = {},
  calls: Record<string, (args: Record<string, unknown>) => Answer> = {},
) {
  const disk = fakeFiles(files)
  let registered = new Set(shortcuts.registered ?? [])
  const fake = installFakeBridge({
    calls: {
      ...disk.calls,
      shortcut_is_registered: (args) => ({ ok: true, value: registered.has(String(args.shortcut)) }),
      shortcut_unregister_all: () => {
        registered = new Set()
        return { ok: true, value: null }
      },
      shortcut_register: (args) => {
        const answer = shortcuts.register?.(String(args.shortcut)) ?? { ok: true, value: null }
        if (answer.ok) registered.add(String(args.shortcut))
        return answer
      },
      process_relaunch: () => ({ ok: true, value: null }),
      ...calls,
    },
  })
  renderPage('/preference', <Preferences />)
  return { fake, disk }
}

const section = (title: string) => screen.getByRole('heading', { level: 1, name: title }).closest('section')!
const shortcutBox = () => screen.getByPlaceholderText('Type your shortcut, e.g., Cmd+Shift+R') as HTMLInputElement
const folderBox = () => screen.getByPlaceholderText('ex: /Users/Name/Desktop') as HTMLInputElement
const prefixBox = () => screen.getByPlaceholderText('ex: Screenshot') as HTMLInputElement
const promptBox = () => screen.getByPlaceholderText("ex: - Don't use underscores") as HTMLTextAreaElement
const watchSwitch = () => screen.getByRole('switch', { name: 'Enable watch folder' })
const saveIn = (title: string) => within(section(title)).getByRole('button', { name: 'Save' })
const shortcutCalls = (fake: ReturnType<typeof installFakeBridge>) =>
  fake.called.filter((c) => c.name.startsWith('shortcut_') || c.name === 'fs_write_text').map((c) => c.name)

afterEach(() => vi.restoreAllMocks())

describe('the shortcut section', () => {
  it('opens on the saved shortcut', async () => {
    setUp({ [SHORTCUT_FILE]: '{"shortcut":"Cmd+Shift+K","description":"K"}' })
    await waitFor(() => expect(shortcutBox().value).toBe('Cmd+Shift+K'))
    expect(screen.queryByText('For example: Cmd+Shift+R')).toBeNull()
  })

  it.each([
    ['not JSON', '{"shortcut":'],
    ['not a preference', '["Cmd+I"]'],
  ])('a preference file %s shows "Error loading shortcut preference"', async (_case, text) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    setUp({ [SHORTCUT_FILE]: text })
    await screen.findByText('Error loading shortcut preference')
    expect(shortcutBox().value).toBe('')
    expect(screen.getByText('For example: Cmd+Shift+R')).toBeTruthy()
    expect(errors).toHaveBeenCalled()
  })

  it('a suggestion card writes "shortcut" then "description", without "Save"', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const { fake, disk } = setUp()
    await settle()
    const cards = screen.getAllByText('Remember it this way:').map((t) => t.parentElement!)
    expect(cards.map((c) => c.querySelector('b')!.textContent)).toEqual(['U', 'F', 'R'])
    fireEvent.click(cards[1])
    await screen.findByText('Shortcut registered')
    expect(disk.read(SHORTCUT_FILE)).toBe('{"shortcut":"Cmd+Shift+F","description":"F for File Rename 🧠"}')
    expect(shortcutBox().value).toBe('Cmd+Shift+F')
    expect(shortcutCalls(fake)).toEqual(['shortcut_is_registered', 'shortcut_register', 'fs_write_text'])
    screen.getByText('Please restart the app, if changes want to take effect')
    // Until the relaunch a press only reaches the console.
    fake.pressShortcut('Cmd+Shift+F')
    expect(log).toHaveBeenCalledWith('shortcut registered...', 'Cmd+Shift+F')
  })

  it('a typed shortcut writes only "shortcut"; one registered already is unregistered first', async () => {
    const { fake, disk } = setUp({}, { registered: ['Cmd+Shift+R'] })
    await settle()
    fireEvent.change(shortcutBox(), { target: { value: 'Cmd+Shift+R' } })
    fireEvent.click(saveIn('Shortcut'))
    await screen.findByText('Shortcut registered')
    expect(disk.read(SHORTCUT_FILE)).toBe('{"shortcut":"Cmd+Shift+R"}')
    expect(shortcutCalls(fake)).toEqual([
      'shortcut_is_registered',
      'shortcut_unregister_all',
      'shortcut_register',
      'fs_write_text',
    ])
  })

  it('a failed write still shows the success toast: the page does not wait for it', async () => {
    setUp({}, {}, { fs_write_text: () => ({ ok: false, error: 'failed to write' }) })
    await settle()
    fireEvent.click(screen.getAllByText('Remember it this way:')[0].parentElement!)
    await screen.findByText('Shortcut registered')
  })

  it.each([
    ['Invalid accelerator "Cmd+Shift+" (no key)', 'Invalid shortcut format. Please enter it like this: Cmd+Shift+R'],
    ['AcceleratorParseError: Cmd+', 'Invalid shortcut format. Please enter it like this: Cmd+Shift+R'],
    ['the key combination Cmd+R is already taken', 'Error: the key combination Cmd+R is already taken'],
  ])('a registration failing with %j shows %j and writes nothing', async (error, shown) => {
    expect(shortcutErrorText(error)).toBe(shown)
    const { disk } = setUp({}, { register: () => ({ ok: false, error }) })
    await settle()
    fireEvent.change(shortcutBox(), { target: { value: 'Cmd+R' } })
    fireEvent.click(saveIn('Shortcut'))
    await screen.findByText(shown)
    expect(disk.writes).toEqual([])
    expect(screen.queryByText('Please restart the app, if changes want to take effect')).toBeNull()
  })

  it('the restart line relaunches the application', async () => {
    const { fake } = setUp()
    await settle()
    fireEvent.click(screen.getAllByText('Remember it this way:')[2].parentElement!)
    fireEvent.click(await screen.findByText('Please restart the app, if changes want to take effect'))
    await waitFor(() => expect(fake.called.map((c) => c.name)).toContain('process_relaunch'))
  })
})

describe('the watched folder section', () => {
  const kept = '{"version":2,"watchPaths":[{"folderPath":"/old","fileNameStartsWith":""}],"extra":{"b":1,"a":[]}}'

  it('opens on the first watched folder, switch on, an empty prefix left empty', async () => {
    setUp({ [WATCH_FILE]: kept })
    await waitFor(() => expect(folderBox().value).toBe('/old'))
    expect(watchSwitch().getAttribute('aria-checked')).toBe('true')
    expect(prefixBox().value).toBe('')
  })

  it.each([
    ['missing', {}],
    ['not JSON', { [WATCH_FILE]: '{"watchPaths":[' }],
    ['with no folder', { [WATCH_FILE]: '{"watchPaths":[]}' }],
  ])('opens at its defaults when the file is %s', async (_case, files) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    setUp(files)
    await settle()
    expect(watchSwitch().getAttribute('aria-checked')).toBe('false')
    expect(folderBox().value).toBe('')
    expect(prefixBox().value).toBe('')
    // Dimmed while off, yet still editable.
    expect(folderBox().closest('.watch-fields')!.className).toContain('off')
    expect(folderBox().disabled).toBe(false)
  })

  it('saving keeps the other keys of the file in their places and order', async () => {
    const { disk } = setUp({ [WATCH_FILE]: kept })
    await waitFor(() => expect(folderBox().value).toBe('/old'))
    fireEvent.change(folderBox(), { target: { value: '/no/such folder' } })
    fireEvent.change(prefixBox(), { target: { value: 'Screenshot' } })
    fireEvent.click(saveIn('Automatically rename files when they are created'))
    await screen.findByText('Preferences saved.')
    expect(disk.read(WATCH_FILE)).toBe(
      '{"version":2,"watchPaths":[{"folderPath":"/no/such folder","fileNameStartsWith":"Screenshot"}],"extra":{"b":1,"a":[]}}',
    )
    screen.getByText('Please restart the app, if changes want to take effect')
  })

  it('switched on without a file, writes an object of watchPaths alone', async () => {
    const { disk } = setUp()
    await settle()
    fireEvent.click(watchSwitch())
    fireEvent.click(screen.getByRole('button', { name: 'Add desktop folder' }))
    expect(folderBox().value).toBe('/home/u/Desktop')
    fireEvent.click(saveIn('Automatically rename files when they are created'))
    await screen.findByText('Preferences saved.')
    expect(disk.read(WATCH_FILE)).toBe('{"watchPaths":[{"folderPath":"/home/u/Desktop","fileNameStartsWith":""}]}')
  })

  it('switched off, empties watchPaths of an existing file and offers no restart', async () => {
    const { disk } = setUp({ [WATCH_FILE]: kept })
    await waitFor(() => expect(folderBox().value).toBe('/old'))
    fireEvent.click(watchSwitch())
    fireEvent.click(saveIn('Automatically rename files when they are created'))
    await screen.findByText('Auto rename disabled')
    expect(disk.read(WATCH_FILE)).toBe('{"version":2,"watchPaths":[],"extra":{"b":1,"a":[]}}')
    expect(screen.queryByText('Please restart the app, if changes want to take effect')).toBeNull()
  })

  it('switched off without a file, writes nothing and still says "Auto rename disabled"', async () => {
    const { disk } = setUp()
    await settle()
    fireEvent.click(saveIn('Automatically rename files when they are created'))
    await screen.findByText('Auto rename disabled')
    expect(disk.writes).toEqual([])
  })

  it('switched on with an empty folder box asks for a path and writes nothing', async () => {
    const { disk } = setUp()
    await settle()
    fireEvent.click(watchSwitch())
    fireEvent.click(saveIn('Automatically rename files when they are created'))
    await screen.findByText('Please enter a folder path')
    expect(disk.writes).toEqual([])
  })

  it('a file that is not a JSON object stops the save without a message', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { disk } = setUp({ [WATCH_FILE]: '[1]' })
    await settle()
    fireEvent.click(watchSwitch())
    fireEvent.change(folderBox(), { target: { value: '/x' } })
    fireEvent.click(saveIn('Automatically rename files when they are created'))
    await settle()
    expect(disk.writes).toEqual([])
    expect(screen.queryByText('Preferences saved.')).toBeNull()
  })

  it('without a desktop folder, "Add desktop folder" says so', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    setUp({}, {}, { path_desktop_dir: () => ({ ok: false, error: 'no desktop' }) })
    await settle()
    fireEvent.click(screen.getByRole('button', { name: 'Add desktop folder' }))
    await screen.findByText('Desktop folder not found.')
    expect(folderBox().value).toBe('')
  })
})

describe('the prompt section', () => {
  it('opens on the saved prompt and saves the box exactly as typed', async () => {
    const { disk } = setUp({ [PROMPT_FILE]: 'Use dashes\n' })
    await waitFor(() => expect(promptBox().value).toBe('Use dashes\n'))
    fireEvent.change(promptBox(), { target: { value: '  Lieu: "Country Place"\n\n' } })
    fireEvent.click(saveIn('Rename preference'))
    await screen.findByText('Custom prompt saved')
    expect(disk.read(PROMPT_FILE)).toBe('  Lieu: "Country Place"\n\n')
  })

  it('an empty box writes an empty file', async () => {
    const { disk } = setUp()
    await settle()
    await act(async () => void fireEvent.click(saveIn('Rename preference')))
    await screen.findByText('Custom prompt saved')
    expect(disk.writes).toEqual([{ path: PROMPT_FILE, contents: '' }])
  })
})
