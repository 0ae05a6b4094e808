import type { Answer } from './fakeBridge'

export const APP_DIR = '/home/u/.local/share/quillory'
export const DESKTOP_DIR = '/home/u/Desktop'

const FOLDER = Symbol('folder')
type Entry = string | typeof FOLDER

const parentOf = (path: string) => path.slice(0, path.lastIndexOf('/'))

// The shell's file calls over an in-memory tree. Paths in `initial` are
// absolute; a value of null makes a folder. Every write is recorded in order.
export function fakeFiles(initial: Record<string, string | null> = {}) {
  const tree = new Map<string, Entry>([
    [APP_DIR, FOLDER],
    [DESKTOP_DIR, FOLDER],
  ])
  for (const [path, content] of Object.entries(initial)) tree.set(path, content ?? FOLDER)
  const writes: { path: string; contents: string }[] = []

  const resolve = (args: Record<string, unknown>, key = 'path') => {
    const path = String(args[key])
    if (args.dir === 'AppConfig') return `${APP_DIR}/${path}`
    if (args.dir === 'Desktop') return `${DESKTOP_DIR}/${path}`
    return path
  }
  const ok = (value: unknown): Answer => ({ ok: true, value })
  const fail = (error: string): Answer => ({ ok: false, error })

  const calls: Record<string, (args: Record<string, unknown>) => Answer> = {
    fs_exists: (args) => ok(tree.has(resolve(args))),
    fs_read_text: (args) => {
      const entry = tree.get(resolve(args))
      return typeof entry === 'string' ? ok(entry) : fail(`failed to read ${resolve(args)}`)
    },
    fs_write_text: (args) => {
      const path = resolve(args)
      if (tree.get(parentOf(path)) !== FOLDER || tree.get(path) === FOLDER) {
        return fail(`failed to write ${path}`)
      }
      tree.set(path, String(args.contents))
      writes.push({ path, contents: String(args.contents) })
      return ok(null)
    },
    fs_create_dir: (args) => {
      const path = resolve(args)
      if (tree.has(path)) return fail(`${path} exists`)
      if (tree.get(parentOf(path)) !== FOLDER) return fail(`failed to create ${path}: No such file or directory`)
      tree.set(path, FOLDER)
      return ok(null)
    },
    fs_read_dir: (args) => {
      const path = resolve(args)
      if (tree.get(path) !== FOLDER) return fail(`failed to list ${path}: No such file or directory`)
      return ok(
        [...tree.entries()]
          .filter(([p]) => parentOf(p) === path)
          .map(([p, e]) => ({ name: p.slice(path.length + 1), path: p, is_dir: e === FOLDER })),
      )
    },
    fs_copy_file: (args) => {
      const source = resolve(args, 'source')
      const destination = resolve(args, 'destination')
      const entry = tree.get(source)
      if (typeof entry !== 'string') return fail(`failed to copy ${source}: Is a directory`)
      if (tree.get(parentOf(destination)) !== FOLDER) return fail(`failed to copy ${source}: No such file or directory`)
      tree.set(destination, entry)
      writes.push({ path: destination, contents: entry })
      return ok(null)
    },
    path_app_config_dir: () => ok(`${APP_DIR}/`),
    path_desktop_dir: () => ok(`${DESKTOP_DIR}/`),
  }

  return {
    calls,
    writes,
    read: (path: string) => {
      const entry = tree.get(path)
      return typeof entry === 'string' ? entry : undefined
    },
    isFolder: (path: string) => tree.get(path) === FOLDER,
    // The names under a folder, in the order they were made.
    list: (folder: string) => [...tree.keys()].filter((p) => parentOf(p) === folder).map((p) => p.slice(folder.length + 1)),
    remove: (path: string) => void tree.delete(path),
  }
}
