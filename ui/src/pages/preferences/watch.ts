import { BaseDirectory, exists, readTextFile, writeTextFile } from '../../bridge/fs'

export const WATCH_FILE = 'watch_preference.json'

export interface WatchFolderFilePattern {
  folderPath: string
  fileNameStartsWith: string
}

type WatchFile = Record<string, unknown>

// The preference file as an object, or null when there is none; a file that
// cannot be read or holds no JSON object rejects.
export async function readWatchFile(): Promise<WatchFile | null> {
  if (!(await exists(WATCH_FILE, { dir: BaseDirectory.AppConfig }))) return null
  const content: unknown = JSON.parse(await readTextFile(WATCH_FILE, { dir: BaseDirectory.AppConfig }))
  if (typeof content !== 'object' || content === null || Array.isArray(content)) {
    throw new TypeError(`${WATCH_FILE} is not a JSON object`)
  }
  return content as WatchFile
}

// The first watched folder of the file, or null when it lists none.
export function firstWatched(content: WatchFile | null): WatchFolderFilePattern | null {
  const paths = content?.watchPaths
  if (!Array.isArray(paths) || paths.length === 0) return null
  const first: unknown = paths[0]
  if (typeof first !== 'object' || first === null) return null
  const { folderPath, fileNameStartsWith } = first as Record<string, unknown>
  if (typeof folderPath !== 'string') return null
  return { folderPath, fileNameStartsWith: typeof fileNameStartsWith === 'string' ? fileNameStartsWith : '' }
}

// The content with its watchPaths replaced; the other keys keep their places.
export function withWatchPaths(content: WatchFile | null, watchPaths: WatchFolderFilePattern[]): WatchFile {
  return { ...(content ?? {}), watchPaths }
}

// Switches the watcher off: an existing file gets an empty watchPaths, a
// missing one stays missing. Rejects when the file cannot be read or written.
export async function disableWatch(): Promise<void> {
  const content = await readWatchFile()
  if (content === null) return
  await writeTextFile(WATCH_FILE, JSON.stringify(withWatchPaths(content, [])), { dir: BaseDirectory.AppConfig })
}

// Watches one folder from the next start on. Rejects as above.
export async function enableWatch(watched: WatchFolderFilePattern): Promise<void> {
  const content = await readWatchFile()
  const next = withWatchPaths(content, [{ folderPath: watched.folderPath, fileNameStartsWith: watched.fileNameStartsWith }])
  await writeTextFile(WATCH_FILE, JSON.stringify(next), { dir: BaseDirectory.AppConfig })
}
