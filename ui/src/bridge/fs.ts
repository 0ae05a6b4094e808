import type { BaseFolder, FileEntry } from './calls'
import { systemCall } from './native'

export type { FileEntry }

// Base folders of relative paths; the shell allows only files inside the app
// data folder and the desktop.
export const BaseDirectory = {
  AppConfig: 'AppConfig',
  Desktop: 'Desktop',
} as const satisfies Record<string, BaseFolder>
export type BaseDirectory = BaseFolder

export interface FsOptions {
  dir?: BaseFolder
}

const withDir = <A extends object>(args: A, options?: FsOptions): A & { dir?: BaseFolder } =>
  options?.dir ? { ...args, dir: options.dir } : args

export const exists = (path: string, options?: FsOptions) =>
  systemCall('fs_exists', withDir({ path }, options))

export const readTextFile = (path: string, options?: FsOptions) =>
  systemCall('fs_read_text', withDir({ path }, options))

export const writeTextFile = (path: string, contents: string, options?: FsOptions) =>
  systemCall('fs_write_text', withDir({ path, contents }, options))

export const createDir = (path: string, options?: FsOptions & { recursive?: boolean }) =>
  systemCall('fs_create_dir', withDir({ path, recursive: options?.recursive ?? false }, options))

export const readDir = (path: string, options?: FsOptions) =>
  systemCall('fs_read_dir', withDir({ path }, options))

export const copyFile = (source: string, destination: string, options?: FsOptions) =>
  systemCall('fs_copy_file', withDir({ source, destination }, options))
