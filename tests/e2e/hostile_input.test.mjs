// Hostile input at the real application's two doors for files: the file manager's
// selection (text/uri-list on the clipboard, then the shortcut) and the watched folder.
// Each row is a hostile case and what must hold: which files were touched, what reached
// the naming service (a fake on 127.0.0.1), what the user was told, and that a command
// is still answered within 100 ms meanwhile.
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import {
  constants,
  copyFileSync, existsSync, linkSync, mkdirSync, openSync, readdirSync, readFileSync, symlinkSync, writeFileSync,
} from 'node:fs'
import { dirname, join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { appDataOf, freshHome } from './core.mjs'
import { startAppWithService, startNamingService, waitUntil } from './harness.mjs'

const executable = process.env.QUILLORY_EXE
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const png = readFileSync(join(repo, 'resources', 'rename.png'))
const TIMEOUT_MS = 30_000

// Every rename answered at once with "renamed N".
function startService() {
  let n = 0
  return startNamingService((path, body) =>
    path === '/rename' ? { response: { file_name: body?.file_name, new_file_name: `renamed ${++n}` } } : {},
  )
}

const mkfifo = (path) => assert.equal(spawnSync('mkfifo', [path]).status, 0)
const rssKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1])
// A file address of a path's raw bytes, each byte outside the plain ones as %XX.
const uri = (bytes) =>
  'file://' +
  [...bytes]
    .map((b) => (/[A-Za-z0-9/._~-]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : `%${b.toString(16).toUpperCase().padStart(2, '0')}`))
    .join('')

describe('hostile input at the selection and the watched folder', { timeout: 300_000 }, () => {
  let service
  let app
  let home
  let desktop
  let watched
  let stopClipboard

  // The page's record of the native events, kept from the first press on.
  const events = () => app.page.evaluate(() => window.__events)
  const notifications = async () => (await events()).filter(([n]) => n === 'notification').map(([, p]) => p)
  const renameNames = () => service.requests.filter((r) => r.path === '/rename').map((r) => r.body.file_name)

  // The file manager's copy of raw text/uri-list bytes, then the shortcut.
  async function select(list) {
    stopClipboard?.()
    const env = { ...process.env, DISPLAY: app.display }
    const xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'text/uri-list', '-i'], {
      env,
      stdio: ['pipe', 'ignore', 'ignore'],
    })
    xclip.stdin.end(list)
    stopClipboard = () => xclip.kill('SIGTERM')
    await new Promise((r) => setTimeout(r, 300))
    const press = spawnSync('xdotool', ['key', 'super+i'], { env, timeout: 10_000 })
    assert.equal(press.status, 0, String(press.stderr))
  }

  // A command's round trip, measured in the page; the best of three on a shared machine.
  async function commandMs() {
    let best = Infinity
    for (let i = 0; i < 3; i++) {
      const ms = await app.page.evaluate(
        () =>
          new Promise((resolve) => {
            const start = performance.now()
            window.__quillory_bridge.invoke('count_total_images_in_db', '{}', () => resolve(performance.now() - start))
          }),
      )
      best = Math.min(best, ms)
    }
    return best
  }

  async function waitForNotification(text, after) {
    const end = Date.now() + TIMEOUT_MS
    while (!(await notifications()).slice(after).includes(text)) {
      if (Date.now() > end) {
        throw new Error(`no "${text}" after ${after}: ${JSON.stringify(await notifications())}\n${app.output()}`)
      }
      await new Promise((r) => setTimeout(r, 100))
    }
  }

  before(async () => {
    assert.ok(executable, 'QUILLORY_EXE names the executable')
    service = await startService()
    home = freshHome()
    desktop = join(home, 'Desktop')
    watched = join(home, 'Screenshots')
    mkdirSync(desktop)
    mkdirSync(watched)
    writeFileSync(
      join(appDataOf(home), 'watch_preference.json'),
      JSON.stringify({ watchPaths: [{ folderPath: watched, fileNameStartsWith: 'Capture' }] }),
    )
    // Relative pieces of a split name would be read against the working folder.
    app = await startAppWithService(executable, service, { home, cwd: home })
    await app.page.evaluate(() => {
      window.__events = []
      window.__quillory_bridge.native_event.connect((name, payload) => window.__events.push([name, JSON.parse(payload)]))
    })
  })

  after(async () => {
    stopClipboard?.()
    await app?.close()
    await service?.close()
  })

  it('selection: each hostile name touches and sends only what was selected', async () => {
    writeFileSync(join(home, 'victim.png'), png)
    writeFileSync(join(desktop, 'shot<-|->victim.png'), png)
    writeFileSync(Buffer.from(join(desktop, '\xff\xfe.png'), 'latin1'), png)
    writeFileSync(join(desktop, '\uFFFD\uFFFD.png'), png)
    writeFileSync(join(desktop, 'last.png '), png)
    writeFileSync(join(desktop, 'last.png'), png)
    mkfifo(join(desktop, 'pipe.png'))
    symlinkSync('/dev/zero', join(desktop, 'zero.png'))
    const raw = (name) => Buffer.from(join(desktop, name), 'latin1')
    const list = (...lines) => lines.join('\r\n') + '\r\n'

    const rows = [
      {
        name: 'a name holding the separator',
        list: list(uri(Buffer.from(join(desktop, 'shot<-|->victim.png')))),
        told: ['1 files added to the queue', 'Renaming completed'],
        sent: ['shot<-|->victim.png'],
        gone: [join(desktop, 'shot<-|->victim.png')],
      },
      {
        name: 'a name that is not UTF-8 beside its replacement-character twin',
        list: list(uri(raw('\xff\xfe.png'))),
        told: [],
        sent: [],
        gone: [],
      },
      {
        name: 'a last name ending in a blank beside its neighbour without one',
        list: list(uri(Buffer.from(join(desktop, 'last.png ')))),
        told: ['No supported images selected'],
        sent: [],
        gone: [],
      },
      {
        name: 'a fifo',
        list: list(uri(Buffer.from(join(desktop, 'pipe.png')))),
        // The run ends at the unreadable file and says nothing more.
        told: ['1 files added to the queue'],
        unread: join(desktop, 'pipe.png'),
        sent: [],
        gone: [],
      },
      {
        name: 'a link to /dev/zero',
        list: list(uri(Buffer.from(join(desktop, 'zero.png')))),
        told: ['1 files added to the queue'],
        sent: [],
        gone: [],
      },
      {
        name: 'files renamed since the copy, and a web address',
        list: list(uri(Buffer.from(join(desktop, 'shot<-|->victim.png'))), Buffer.from('http://127.0.0.1:9/clip.mp4')),
        told: ['No images selected'],
        sent: [],
        gone: [],
      },
    ]
    // Names as bytes: one of them is not UTF-8.
    const everything = () => readdirSync(desktop, { encoding: 'buffer' }).map((b) => b.toString('hex'))
    const revert = () => (existsSync(join(appDataOf(home), 'revert')) ? readdirSync(join(appDataOf(home), 'revert')).sort() : [])
    const rssBefore = rssKb(app.app.pid)
    for (const row of rows) {
      const goneHex = row.gone.map((g) => Buffer.from(g.slice(desktop.length + 1)).toString('hex'))
      const kept = everything().filter((n) => !goneHex.includes(n))
      const toldBefore = (await notifications()).length
      const sentBefore = renameNames().length
      const revertBefore = revert()
      await select(row.list)
      if (row.told.length) await waitForNotification(row.told.at(-1), toldBefore)
      await new Promise((r) => setTimeout(r, 1500))
      if (row.unread) {
        // Nobody holds the fifo open for reading, not even a reader stuck waiting for a writer.
        assert.throws(() => openSync(row.unread, constants.O_WRONLY | constants.O_NONBLOCK), { code: 'ENXIO' })
      }
      assert.deepEqual((await notifications()).slice(toldBefore), row.told, row.name)
      assert.deepEqual(renameNames().slice(sentBefore), row.sent, row.name)
      for (const name of kept) assert.ok(everything().includes(name), `${row.name}: ${name} is still there`)
      for (const gone of row.gone) assert.ok(!existsSync(gone), `${row.name}: ${gone} renamed`)
      if (!row.told.includes('1 files added to the queue')) assert.deepEqual(revert(), revertBefore, `${row.name}: revert kept`)
      const ms = await commandMs()
      assert.ok(ms <= 100, `${row.name}: a command took ${ms} ms`)
    }
    assert.ok(existsSync(join(home, 'victim.png')), 'the file in the working folder was not renamed')
    assert.deepEqual(readFileSync(join(home, 'victim.png')), png)
    assert.ok(rssKb(app.app.pid) - rssBefore < 200_000, 'memory did not grow with /dev/zero')
  })

  it('watched folder: links, hard links and fifos are left alone and never stall it', async () => {
    const secret = join(home, 'secret.png')
    writeFileSync(secret, png)
    const sentBefore = renameNames().length
    symlinkSync(secret, join(watched, 'Capture-link.png'))
    linkSync(secret, join(watched, 'Capture-hard.png'))
    symlinkSync('/dev/zero', join(watched, 'Capture-zero.png'))
    mkfifo(join(watched, 'Capture-fifo.png'))
    await new Promise((r) => setTimeout(r, 500))
    copyFileSync(join(repo, 'resources', 'rename.png'), join(watched, 'Capture-real.png'))
    await waitUntil(() => !existsSync(join(watched, 'Capture-real.png')), 'the real capture renamed', app, TIMEOUT_MS)
    assert.deepEqual(renameNames().slice(sentBefore), ['Capture-real.png'], 'only the real capture was sent')
    for (const name of ['Capture-link.png', 'Capture-hard.png', 'Capture-zero.png', 'Capture-fifo.png'])
      assert.ok(readdirSync(watched).includes(name), `${name} left alone`)
    assert.match(app.output(), /Left alone, a link: .*Capture-link\.png/)
    assert.match(app.output(), /Left alone, a link: .*Capture-hard\.png/)
    const ms = await commandMs()
    assert.ok(ms <= 100, `a command took ${ms} ms`)
  })
})
