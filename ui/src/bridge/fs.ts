import { systemCall } from './native'

// Base folders of relative paths; the shell allows only files inside the app
// data folder and the desktop.
export enum BaseDirectory {
  AppConfig = 'AppConfig',
  Desktop = 'Desktop',
}

export interface FsOptions {
  dir?: BaseDirectory
}

export interface FileEntry {
  name: string
  path: string
  is_dir: boolean
}

const withDir = (args: Record<string, unknown>, options?: FsOptions) =>
  options?.dir ? { ...args, dir: options.dir } : args

export const exists = (path: string, options?: FsOptions) =>
  systemCall<boolean>('fs_exists', withDir({ path }, options))

export const readTextFile = (path: string, options?: FsOptions) =>
  systemCall<string>('fs_read_text', withDir({ path }, options))

export const writeTextFile = (path: string, contents: string, options?: FsOptions) =>
  systemCall<null>('fs_write_text', withDir({ path, contents }, options))

export const createDir = (path: string, options?: FsOptions & { recursive?: boolean }) =>
  systemCall<null>('fs_create_dir', withDir({ path, recursive: options?.recursive ?? false }, options))

export const readDir = (path: string, options?: FsOptions) =>
  systemCall<FileEntry[]>('fs_read_dir', withDir({ path }, options))

export const copyFile = (source: string, destination: string, options?: FsOptions) =>
  systemCall<null>('fs_copy_file', withDir({ source, destination }, options))
