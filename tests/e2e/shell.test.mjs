import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { freshHome, recordHistory, result } from './core.mjs'
import { startApp } from './harness.mjs'

const executable = process.env.QUILLORY_EXE
const STEP_TIMEOUT = { timeout: 20_000 }
const CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset:; object-src 'none'; base-uri 'none'; form-action 'self'"
const SIDEBAR = ['Search', 'Queue', 'Preferences', 'Revert', 'API key', 'Help', 'About']

let app
let page

const h1 = () => page.$eval('h1', (e) => e.textContent)
const waitForHeader = (text) =>
  page.waitForFunction((t) => document.querySelector('h1')?.textContent === t, STEP_TIMEOUT, text)
const bridgeCall = (method, ...args) =>
  page.evaluate(
    (m, a) => new Promise((resolve) => window.__quillory_bridge[m](...a, (answer) => resolve(JSON.parse(answer)))),
    method,
    args,
  )

describe('the desktop shell and the page frame', { timeout: 180_000 }, () => {
  before(async () => {
    assert.ok(executable, 'QUILLORY_EXE names the executable')
    // With an empty history the Search page sends the user to Help.
    const home = freshHome()
    recordHistory(home, [result(join(home, 'shot.png'))])
    app = await startApp(executable, { home })
    page = app.page
    await page.waitForSelector('nav.sidebar', STEP_TIMEOUT)
  })

  after(async () => {
    await app?.close()
  })

  it('opens the window "main" on the Search page inside the frame', async () => {
    assert.equal(new URL(page.url()).pathname, '/')
    assert.equal(await h1(), 'Search')
    assert.equal(await page.title(), 'Quillory')
    const frame = await page.evaluate(() => ({
      width: innerWidth,
      height: innerHeight,
      strip: document.querySelector('[data-drag-region]').getBoundingClientRect().height,
      sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
      content: document.querySelector('.content').getBoundingClientRect().width,
      labels: [...document.querySelectorAll('.sidebar a')].map((a) => a.textContent),
      current: document.querySelector('.sidebar a[aria-current="page"]').textContent,
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
      policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
    }))
    assert.deepEqual([frame.width, frame.height], [900, 600])
    assert.equal(frame.strip, 30)
    assert.ok(Math.abs(frame.sidebar - 0.22 * frame.width) < 2, `sidebar ${frame.sidebar}`)
    assert.ok(Math.abs(frame.content - 0.78 * frame.width) < 2, `content ${frame.content}`)
    assert.deepEqual(frame.labels, SIDEBAR)
    assert.equal(frame.current, 'Search')
    assert.equal(frame.dark, true)
    assert.equal(frame.policy, CSP)
  })

  it('has run setup: the app data folder holds the database and the index', () => {
    const appData = join(app.home, '.local/share/com.quillory.desktop')
    assert.ok(existsSync(join(appData, 'db_quillory')), app.output())
    assert.ok(existsSync(join(appData, 'search_index')), app.output())
  })

  it('answers the native commands of the pages', async () => {
    // The one renamed file the test started with.
    assert.deepEqual(await bridgeCall('invoke', 'count_total_images_in_db', '{}'), { ok: true, value: 1 })
    const recent = await bridgeCall('invoke', 'get_recently_renamed_images', '{}')
    assert.deepEqual(recent.value.map((r) => r.new_file_name), ['shot.png'])
    const search = await bridgeCall('invoke', 'search_index', '{}')
    assert.equal(search.ok, false)
    assert.match(search.error, /invalid args `query` for command `search_index`/)
  })

  it('navigates from the sidebar without reloading the document', async () => {
    await page.evaluate(() => (window.__same_document = true))
    await page.click('.sidebar a[href="/queue"]')
    await waitForHeader('Queue')
    assert.equal(new URL(page.url()).pathname, '/queue')
    await page.click('.sidebar a[href="/"]')
    await waitForHeader('Search')
    assert.equal(await page.evaluate(() => window.__same_document), true)
    assert.equal(await page.$('[role="status"][aria-label="Loading"]'), null)
  })

  it('shows a native "notification" event as a toast, through the native side', async () => {
    await page.evaluate(() => window.__quillory_bridge.emit_event('notification', JSON.stringify('Renaming completed')))
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes('Renaming completed')),
      STEP_TIMEOUT,
    )
    await page.evaluate(() => window.__quillory_bridge.emit_event('images-added', '3'))
    await page.waitForFunction(
      () => document.body.innerText.includes('3 files added for renaming'),
      STEP_TIMEOUT,
    )
  })

  it('shows the not-found page for a route without a page', async () => {
    await page.evaluate(() => {
      history.pushState({}, '', '/stats')
      dispatchEvent(new PopStateEvent('popstate'))
    })
    await page.waitForFunction(() => document.body.innerText.includes('This page could not be found.'), STEP_TIMEOUT)
    assert.equal(await page.title(), '404: This page could not be found.')
  })

  it('answers commands and refuses page calls outside their scope', async () => {
    const unknown = await bridgeCall('invoke', 'foo', '{}')
    assert.deepEqual(unknown, { ok: false, error: 'command foo not found' })
    const vendara = await bridgeCall('invoke', 'is_build_vendara', '{}')
    assert.deepEqual(vendara, { ok: true, value: false })
    const outside = await bridgeCall('call', 'fs_read_text', JSON.stringify({ path: '/etc/passwd' }))
    assert.equal(outside.ok, false)
    assert.match(outside.error, /not allowed/)
    const removal = await bridgeCall('call', 'fs_remove_file', JSON.stringify({ path: 'x', dir: 'AppConfig' }))
    assert.match(removal.error, /not allowed/)
    const version = await bridgeCall('call', 'app_version', '{}')
    assert.deepEqual(version, { ok: true, value: '0.1.4' })
    const config = await bridgeCall('call', 'path_app_config_dir', '{}')
    assert.equal(config.value, join(app.home, '.local/share/com.quillory.desktop') + '/')
  })

  it('serves pictures inside the asset scope only and 404 for unknown page files', async () => {
    mkdirSync(join(app.home, 'Desktop'), { recursive: true })
    copyFileSync(new URL('../../icons/32x32.png', import.meta.url), join(app.home, 'Desktop', 'pic.png'))
    const outcome = await page.evaluate(async (home) => {
      const load = (src) =>
        new Promise((resolve) => {
          const img = new Image()
          img.onload = () => resolve(img.naturalWidth)
          img.onerror = () => resolve('error')
          img.src = src
        })
      const asset = (p) => 'asset://localhost/' + encodeURIComponent(p)
      return {
        inside: await load(asset(`${home}/Desktop/pic.png`)),
        climb: await load(asset(`${home}/Desktop/../../../etc/hostname`)),
        outside: await load(asset('/etc/hostname')),
        missingPageFile: await load('/no-such-file.png'),
      }
    }, app.home)
    assert.deepEqual(outcome, { inside: 32, climb: 'error', outside: 'error', missingPageFile: 'error' })
  })

  it('the global shortcut renames the file manager\'s selection', async () => {
    // A stopped queue ends the run before any file is sent to the naming service.
    const appData = join(app.home, '.local/share/com.quillory.desktop')
    writeFileSync(join(appData, 'stop_queue.txt'), 'stop')
    const picture = join(app.home, 'Desktop', 'shot.png')
    copyFileSync(new URL('../../icons/32x32.png', import.meta.url), picture)
    const env = { ...process.env, DISPLAY: app.display }
    // The file manager's copy: file addresses on the clipboard, served while xclip runs.
    const xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'text/uri-list', '-i'], {
      env,
      stdio: ['pipe', 'ignore', 'ignore'],
    })
    xclip.stdin.end(`file://${picture}\n`)
    try {
      await new Promise((r) => setTimeout(r, 300))
      const press = spawnSync('xdotool', ['key', 'super+i'], { env, timeout: 10_000 })
      assert.equal(press.status, 0)
      await page.waitForFunction(
        () => document.body.innerText.includes('1 file added for renaming'),
        STEP_TIMEOUT,
      )
      const deadline = Date.now() + 10_000
      while (readFileSync(join(appData, 'stop_queue.txt'), 'utf8') !== '' && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 100))
      }
      assert.equal(readFileSync(join(appData, 'stop_queue.txt'), 'utf8'), '', 'the run saw the stop')
      assert.ok(existsSync(join(appData, 'revert', 'shot.png')), 'the original was backed up')
    } finally {
      xclip.kill('SIGTERM')
    }
  })

  it('goes to the Search page at start whatever route the window opened at', async () => {
    await page.goto('quillory://localhost/queue', { waitUntil: 'load' })
    await page.waitForSelector('nav.sidebar', STEP_TIMEOUT)
    await waitForHeader('Search')
    assert.equal(new URL(page.url()).pathname, '/')
  })
})

describe('start-up failures', () => {
  it('without a display the process stops with a diagnostic', async () => {
    const env = { ...process.env }
    delete env.DISPLAY
    delete env.WAYLAND_DISPLAY
    delete env.QT_QPA_PLATFORM
    const run = spawnSync(executable, [], { env, encoding: 'utf8', timeout: 30_000 })
    assert.notEqual(run.status, 0)
    assert.match(run.stderr, /error while running the Quillory application: no display/)
  })
})
