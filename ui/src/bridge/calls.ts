// The page-side system calls the shell answers after checking its scopes:
// name, named arguments, answer.

import type { NoArgs } from './commands'

// A base folder for a relative path; without one the path must be absolute.
export type BaseFolder = 'AppConfig' | 'Desktop'

interface PathArgs {
  path: string
  dir?: BaseFolder
}

export interface FileEntry {
  name: string
  path: string
  is_dir: boolean
}

export interface SystemCalls {
  fs_exists: { args: PathArgs; answer: boolean }
  fs_read_text: { args: PathArgs; answer: string }
  fs_write_text: { args: PathArgs & { contents: string }; answer: null }
  fs_create_dir: { args: PathArgs & { recursive: boolean }; answer: null }
  fs_read_dir: { args: PathArgs; answer: FileEntry[] }
  fs_copy_file: { args: { source: string; destination: string; dir?: BaseFolder }; answer: null }
  path_app_config_dir: { args: NoArgs; answer: string }
  path_desktop_dir: { args: NoArgs; answer: string }
  path_resolve_resource: { args: { path: string }; answer: string }
  app_version: { args: NoArgs; answer: string }
  process_relaunch: { args: NoArgs; answer: null }
  shell_open: { args: { address: string }; answer: null }
  shortcut_is_registered: { args: { shortcut: string }; answer: boolean }
  shortcut_unregister_all: { args: NoArgs; answer: null }
  shortcut_register: { args: { shortcut: string }; answer: null }
}

export type SystemCallName = keyof SystemCalls
