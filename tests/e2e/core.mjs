// The core as an end-to-end test reaches it without the application: e2e_core
// fills the history and the index in the app data folder of a HOME.
import { spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const core = process.env.QUILLORY_E2E_CORE

export const BUNDLE_ID = 'com.quillory.desktop'
export const appDataOf = (home) => join(home, '.local', 'share', BUNDLE_ID)

export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'quillory-e2e-'))
  mkdirSync(appDataOf(home), { recursive: true })
  return home
}

function coreEnv(home) {
  const out = { ...process.env, HOME: home }
  delete out.XDG_DATA_HOME
  return out
}

// A run result as the history records it.
export function result(fullPath, fields = {}) {
  const slash = fullPath.lastIndexOf('/')
  return {
    new_file_full_path: fullPath,
    old_file_full_path: `${fullPath.slice(0, slash)}/old ${fullPath.slice(slash + 1)}`,
    file_name: `old ${fullPath.slice(slash + 1)}`,
    new_file_name: fullPath.slice(slash + 1),
    rename_in_progress: false,
    success: true,
    error: null,
    ocr_texts: [],
    image_understanding: '',
    keywords: [],
    progress: null,
    ...fields,
  }
}

// Records the results in the history of home and rebuilds its index.
export function recordHistory(home, results) {
  if (!core) throw new Error('QUILLORY_E2E_CORE names the e2e_core program')
  const run = spawnSync(core, ['record'], { env: coreEnv(home), input: JSON.stringify(results) })
  if (run.status !== 0) throw new Error(`e2e_core record failed: ${run.stderr}`)
}
