import { BaseDirectory, copyFile, createDir, exists, readDir } from '../../bridge/fs'

export const REVERT_DIR = 'revert'
export const REVERT_FOLDER_PREFIX = 'RevertQuillory-'
// The low six bits of a random byte pick one of these 64 characters.
export const NAME_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-'
const NAME_LENGTH = 5

export function revertFolderName(randomBytes: (count: number) => Uint8Array = defaultRandomBytes): string {
  const bytes = randomBytes(NAME_LENGTH)
  return REVERT_FOLDER_PREFIX + [...bytes].map((b) => NAME_ALPHABET[b & 63]).join('')
}

function defaultRandomBytes(count: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(count))
}

export const revertExists = () => exists(REVERT_DIR, { dir: BaseDirectory.AppConfig })

// Copies the top-level entries of `revert` into a new folder of the desktop,
// one after another; rejects at the first failure, keeping what was copied.
// Resolves with the folder made.
export async function copyRevertTo(desktop: string): Promise<string> {
  const target = `${desktop.replace(/\/+$/, '')}/${revertFolderName()}`
  if (!(await exists(target))) await createDir(target)
  const entries = await readDir(REVERT_DIR, { dir: BaseDirectory.AppConfig })
  for (const entry of entries) {
    await copyFile(entry.path, `${target}/${entry.name}`)
  }
  return target
}
