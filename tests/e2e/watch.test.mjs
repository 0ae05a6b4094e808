// The folder watcher of the real application: with a watched folder in its
// preference, a screenshot dropped there is renamed through a fake naming
// service on 127.0.0.1 without any action of the user.
import assert from 'node:assert/strict'
import { copyFileSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { appDataOf, freshHome } from './core.mjs'
import { startAppWithService, startNamingService, waitUntil } from './harness.mjs'

const executable = process.env.QUILLORY_EXE
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const TIMEOUT_MS = 30_000

// Answers every rename at once with the same tidy name.
function startService() {
  return startNamingService((path, body) =>
    path === '/rename' ? { response: { file_name: body?.file_name, new_file_name: 'tidy desktop' } } : {},
  )
}

describe('the folder watcher', { timeout: 120_000 }, () => {
  let service
  let app
  let home
  let watched

  before(async () => {
    assert.ok(executable, 'QUILLORY_EXE names the executable')
    service = await startService()
    home = freshHome()
    watched = join(home, 'Screenshots')
    mkdirSync(watched)
    writeFileSync(
      join(appDataOf(home), 'watch_preference.json'),
      JSON.stringify({ watchPaths: [{ folderPath: watched, fileNameStartsWith: 'Capture' }] }),
    )
    app = await startAppWithService(executable, service, { home })
  })

  after(async () => {
    await app?.close()
    await service?.close()
  })

  it('renames a file dropped into the watched folder and tells the pages', async () => {
    copyFileSync(join(repo, 'resources', 'rename.png'), join(watched, 'notes.png'))
    copyFileSync(join(repo, 'resources', 'rename.png'), join(watched, 'Capture-1.png'))
    await waitUntil(() => readdirSync(watched).includes('tidy desktop.png'), 'the renamed file', app, TIMEOUT_MS)
    await app.page
      .waitForFunction(() => document.body.innerText.includes('Renaming completed'), { timeout: TIMEOUT_MS })
      .catch((e) => {
        throw new Error(`${e.message}\napplication:\n${app.output()}`)
      })
    assert.deepEqual(readdirSync(watched).sort(), ['notes.png', 'tidy desktop.png'])
    const renames = service.requests.filter((r) => r.path === '/rename')
    assert.equal(renames.length, 1)
    assert.equal(renames[0].body.file_name, 'Capture-1.png')
    assert.equal(renames[0].headers.authorization, 'Bearer e2e-token')
  })
})
