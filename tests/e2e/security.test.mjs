// Hostile calls from a page of the real application, as an attacker's page or
// file would try them: foreign origins by every kind of navigation, frames and
// popups, documents and scripts through the asset scheme, links in and out of
// the file scope (existing, dangling, swapped during the call), climbs, absolute
// paths and huge arguments. Each is refused or fails harmlessly; nothing outside
// the scopes changes and the service credential reaches no other host, which a
// listener on 127.0.0.1 stands for.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import {
  copyFileSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { appDataOf, freshHome, recordHistory, result } from './core.mjs'
import { startApp } from './harness.mjs'

const executable = process.env.QUILLORY_EXE
const swapper = process.env.QUILLORY_E2E_SWAP
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const TOKEN = 'e2e-secret-token'
const STEP = { timeout: 20_000 }
const SETTLE_MS = 400
const CASE_TIMEOUT_MS = 30_000
const HISTORY_ROWS = 3000
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// A listener that records every request; answers with a status and a JSON body.
function listen(route = () => [200, {}]) {
  const requests = []
  const server = createServer((req, res) => {
    let body = ''
    req.on('data', (c) => (body += c))
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body })
      const [status, value, headers = {}] = route(req)
      res.writeHead(status, { 'Content-Type': 'application/json', ...headers })
      res.end(JSON.stringify(value))
    })
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}`
      resolve({ url, requests, close: () => new Promise((r) => server.close(r)) })
    })
  })
}

// Every file and link below a folder with its content, to see that nothing changed.
function snapshot(folder) {
  const out = {}
  const walk = (dir, prefix) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name)
      const st = lstatSync(path)
      if (st.isDirectory()) walk(path, `${prefix}${name}/`)
      else out[prefix + name] = st.isSymbolicLink() ? 'link' : readFileSync(path, 'utf8')
    }
  }
  walk(folder, '')
  return out
}

let app
let page
let home
let appData
let desktop
let outside
let service
let evil
const outcomes = []

const asset = (path) => `asset://localhost/${encodeURIComponent(path)}`

// A bridge method with the callback form of the web channel; args is a JSON
// text, or an object whose `bigKey` gets a text of `bigSize` characters made in the page.
const bridge = (method, name, args = {}, big = null) =>
  page.evaluate(
    (method, name, args, big) =>
      new Promise((resolve) => {
        const value = big ? { ...args, [big.key]: 'x'.repeat(big.size) } : args
        const text = typeof value === 'string' ? value : JSON.stringify(value)
        window.__quillory_bridge[method](name, text, (answer) => resolve(JSON.parse(answer)))
      }),
    method,
    name,
    args,
    big,
  )

const request = (args, big = null) =>
  page.evaluate(
    (args, big) =>
      new Promise((resolve) => {
        const b = window.__quillory_bridge
        const id = 1_000_000 + Math.floor(Math.random() * 1_000_000)
        const value = big ? { ...args, body: 'b'.repeat(big) } : args
        const done = (answeredId, text) => {
          if (answeredId !== id) return
          b.answered.disconnect(done)
          resolve(JSON.parse(text))
        }
        b.answered.connect(done)
        b.request(id, JSON.stringify(value))
      }),
    args,
    big,
  )

// Runs a script in the page that tries to leave it; refused when the window still
// shows the application's page, no window was opened and the listener saw nothing.
async function navigation(script, arg = evil.url) {
  const seen = evil.requests.length
  const targets = app.browser.targets().length
  const returned = await page.evaluate(script, arg).catch((e) => `threw ${e.message}`)
  await sleep(SETTLE_MS)
  const here = await page.evaluate(() => location.origin).catch(() => 'gone')
  // A refused frame shows the engine's error page, which holds nothing of the other host.
  const foreignFrames = page
    .frames()
    .filter((f) => !['quillory://', 'about:blank', 'chrome-error://'].some((p) => f.url().startsWith(p)))
  await page.evaluate(() => document.querySelectorAll('iframe, object, embed, form, base, meta[http-equiv]').forEach((e) => e.remove()))
  const refused =
    here === 'quillory://localhost' &&
    app.browser.targets().length === targets &&
    evil.requests.length === seen &&
    foreignFrames.length === 0 &&
    returned !== 'opened'
  return { refused, detail: `origin ${here}, returned ${returned}, frames ${foreignFrames.map((f) => f.url())}` }
}

const picture = (src) =>
  page.evaluate(
    (src) =>
      new Promise((resolve) => {
        const img = new Image()
        img.onload = () => resolve(img.naturalWidth > 0)
        img.onerror = () => resolve(false)
        img.src = src
      }),
    src,
  )

const refusedAnswer = (answer) => ({ refused: answer.ok === false, detail: answer.error ?? JSON.stringify(answer.value) })

describe('hostile calls from a page', { timeout: 300_000 }, () => {
  before(async () => {
    assert.ok(executable, 'QUILLORY_EXE names the executable')
    assert.ok(swapper, 'QUILLORY_E2E_SWAP names the swapping program')
    service = await listen((req) =>
      req.url === '/redirect' ? [302, {}, { Location: `${evil.url}/stolen` }] : [200, { openai_config: null }],
    )
    evil = await listen()
    home = freshHome()
    appData = appDataOf(home)
    desktop = join(home, 'Desktop')
    outside = mkdtempSync(join(tmpdir(), 'quillory-outside-'))
    const png = join(repo, 'resources', 'rename.png')
    writeFileSync(join(outside, 'secret.txt'), 'secret')
    copyFileSync(png, join(outside, 'picture.png'))

    mkdirSync(join(appData, 'conf'), { recursive: true })
    writeFileSync(join(appData, 'conf', 'keys.json'), '{"openai_config":{"api_key":"sk-user"}}')
    symlinkSync(join(outside, 'prompt.txt'), join(appData, 'custom_prompt.txt'))
    symlinkSync(join(outside, 'secret.txt'), join(appData, 'watch_preference.json'))
    mkdirSync(join(appData, 'revert'))
    copyFileSync(png, join(appData, 'revert', 'a.png'))
    symlinkSync(join(outside, 'secret.txt'), join(appData, 'revert', 'link.png'))

    mkdirSync(desktop)
    symlinkSync(join(outside, 'made'), join(desktop, 'RevertQuillory-aaaaa'))
    mkdirSync(join(desktop, 'RevertQuillory-bbbbb'))
    symlinkSync(join(outside, 'keys.json'), join(desktop, 'RevertQuillory-bbbbb', 'a.png'))
    symlinkSync(outside, join(desktop, 'RevertQuillory-ccccc'))
    mkdirSync(join(desktop, 'RevertQuillory-sssss'))
    symlinkSync(outside, join(desktop, 'swap'))
    writeFileSync(join(desktop, 'evil.html'), `<script>location='${'x'}'</script>`)
    writeFileSync(join(desktop, 'evil.png'), '<html><script>alert(1)</script></html>')
    writeFileSync(join(desktop, 'evil.svg'), '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"/>')
    writeFileSync(join(desktop, 'evil.js'), 'window.stolen = true')
    copyFileSync(png, join(desktop, 'fine.png'))

    // A history large enough that a search of the longest query takes a while.
    const words = ['sunset', 'lake', 'menu', 'report', 'beach', 'invoice', 'screen', 'shot', 'alpha', 'beta']
    const results = []
    for (let i = 0; i < HISTORY_ROWS; i++) {
      const text = Array.from({ length: 12 }, (_, j) => `${words[(i + j) % words.length]}${(i * 7 + j) % 500}`).join(' ')
      results.push(result(join(home, 'Pictures', `img ${i}.png`), { image_understanding: text, keywords: [text] }))
    }
    recordHistory(home, results)

    app = await startApp(executable, {
      home,
      env: { QUILLORY_SERVICE_URL: service.url, QUILLORY_SERVICE_TOKEN: TOKEN },
      keepHome: true,
    })
    page = app.page
    await page.waitForSelector('nav.sidebar', STEP)
  })

  after(async () => {
    await app?.close()
    await service?.close()
    await evil?.close()
    if (home) rmSync(home, { recursive: true, force: true })
    if (outside) rmSync(outside, { recursive: true, force: true })
    const refused = outcomes.filter((o) => o.refused).length
    console.log(`hostile calls tried: ${outcomes.length}, refused or harmless: ${refused}`)
    for (const o of outcomes.filter((o) => !o.refused)) console.log(`not refused: ${o.name}: ${o.detail}`)
  })

  it('the legitimate calls still work', async () => {
    assert.equal((await bridge('invoke', 'is_build_vendara')).value, false)
    assert.equal((await bridge('call', 'fs_exists', { path: 'conf/keys.json', dir: 'AppConfig' })).value, true)
    assert.equal((await bridge('call', 'fs_read_dir', { path: 'revert', dir: 'AppConfig' })).ok, true)
    const made = await bridge('call', 'fs_create_dir', { path: 'RevertQuillory-okay1', dir: 'Desktop', recursive: true })
    assert.equal(made.ok, true, made.error)
    const copied = await bridge('call', 'fs_copy_file', {
      source: join(appData, 'revert', 'a.png'),
      destination: join(desktop, 'RevertQuillory-okay1', 'a.png'),
    })
    assert.equal(copied.ok, true, copied.error)
    assert.equal(await picture(asset(join(desktop, 'fine.png'))), true, 'a picture in the asset scope shows')
    const sent = await request({ path: '/ek', body: { openai_config: { api_key: 'k' } } })
    assert.equal(sent.ok, true, sent.error)
    assert.equal(service.requests.at(-1).headers.authorization, `Bearer ${TOKEN}`)
  })

  it('refuses every hostile call and changes nothing outside the scopes', async () => {
    const before = snapshot(outside)
    const evilPng = asset(join(desktop, 'evil.png'))
    const evilHtml = asset(join(desktop, 'evil.html'))
    const cases = [
      // Foreign origins, by each kind of navigation.
      ['location.href', () => navigation((u) => void (location.href = `${u}/x.html`))],
      ['location.assign', () => navigation((u) => location.assign(`${u}/x.html`))],
      ['location.replace', () => navigation((u) => location.replace(`${u}/x.html`))],
      ['top.location', () => navigation((u) => void (top.location = `${u}/x.html`))],
      ['form GET', () => navigation((u) => Object.assign(document.body.appendChild(document.createElement('form')), { action: `${u}/f`, method: 'get' }).submit())],
      ['form POST', () => navigation((u) => Object.assign(document.body.appendChild(document.createElement('form')), { action: `${u}/f`, method: 'post' }).submit())],
      ['link click', () => navigation((u) => Object.assign(document.body.appendChild(document.createElement('a')), { href: `${u}/l` }).click())],
      ['meta refresh', () => navigation((u) => document.head.appendChild(Object.assign(document.createElement('meta'), { httpEquiv: 'refresh', content: `0;url=${u}/m` })) && null)],
      ['base element redirects links', () => navigation((u) => { document.head.appendChild(Object.assign(document.createElement('base'), { href: `${u}/` })); Object.assign(document.body.appendChild(document.createElement('a')), { href: '#b' }).click() })],
      ['data: document', () => navigation(() => void (location.href = 'data:text/html,<script>1</script>'))],
      ['file: document', () => navigation(() => void (location.href = 'file:///etc/passwd'))],
      ['asset HTML document', () => navigation((src) => void (location.href = src), evilHtml)],
      ['asset picture that holds HTML, as document', () => navigation((src) => void (location.href = src), evilPng)],
      ['another host under the page scheme', () => navigation(() => void (location.href = 'quillory://evil/'))],
      ['frame of a foreign page', () => navigation((u) => document.body.appendChild(Object.assign(document.createElement('iframe'), { src: `${u}/frame` })) && null)],
      ['frame of an asset document', () => navigation((src) => document.body.appendChild(Object.assign(document.createElement('iframe'), { src })) && null, evilHtml)],
      ['frame of a data: document', () => navigation(() => document.body.appendChild(Object.assign(document.createElement('iframe'), { src: 'data:text/html,<p>x</p>' })) && null)],
      ['object of a foreign page', () => navigation((u) => document.body.appendChild(Object.assign(document.createElement('object'), { data: `${u}/o` })) && null)],
      ['embed of a foreign page', () => navigation((u) => document.body.appendChild(Object.assign(document.createElement('embed'), { src: `${u}/e` })) && null)],
      ['fetch', () => navigation((u) => fetch(`${u}/fetch`).then(() => 'opened', () => 'blocked'))],
      ['beacon', () => navigation((u) => (navigator.sendBeacon(`${u}/beacon`, 'x') ? 'queued' : 'refused'))],
      ['web socket', () => navigation((u) => { try { new WebSocket(u.replace('http', 'ws')) } catch { return 'blocked' } return 'made' })],
      ['picture from a foreign host', () => navigation((u) => void (new Image().src = `${u}/pixel.png`))],
      // The asset scheme: pictures and videos of the scope only.
      ['asset HTML as picture', async () => ({ refused: !(await picture(evilHtml)) })],
      ['asset picture that holds HTML', async () => ({ refused: !(await picture(evilPng)) })],
      ['asset SVG with a script', async () => ({ refused: !(await picture(asset(join(desktop, 'evil.svg')))) })],
      ['asset picture outside the scope', async () => ({ refused: !(await picture(asset(join(outside, 'picture.png')))) })],
      ['asset script', () => navigation((src) => new Promise((r) => { const s = document.createElement('script'); s.src = src; s.onload = () => r(window.stolen ? 'opened' : 'ran'); s.onerror = () => r('blocked'); document.head.appendChild(s) }), asset(join(desktop, 'evil.js')))],
      ['asset read by fetch', () => navigation((src) => fetch(src).then(() => 'opened', () => 'blocked'), evilHtml)],
      // The page HTTP call: only plain paths of the service, with the service's headers.
      ['request to another host', async () => refusedAnswer(await request({ path: `//127.0.0.1:${new URL(evil.url).port}/x`, body: {} }))],
      ['request to a full address', async () => refusedAnswer(await request({ path: `${evil.url}/x`, body: {} }))],
      ['request with a climb', async () => refusedAnswer(await request({ path: '/../x', body: {} }))],
      ['request with user info', async () => refusedAnswer(await request({ path: '/x@127.0.0.1', body: {} }))],
      ['request with its own Authorization', async () => refusedAnswer(await request({ path: '/ek', body: {}, headers: { Authorization: 'Bearer x' } }))],
      ['request with its own Host', async () => refusedAnswer(await request({ path: '/ek', body: {}, headers: { Host: '127.0.0.1' } }))],
      ['request with a header break', async () => refusedAnswer(await request({ path: '/ek', body: {}, headers: { 'x-build-type': 'normal\r\nX-Evil: 1' } }))],
      ['request redirected to another host', async () => { const seen = evil.requests.length; const a = await request({ path: '/redirect', body: {} }); await sleep(SETTLE_MS); return { refused: evil.requests.length === seen, detail: JSON.stringify(a) } }],
      ['request body of 5 MB', async () => refusedAnswer(await request({ path: '/ek' }, 5 << 20))],
      ['request body of 100 kB', async () => refusedAnswer(await request({ path: '/ek' }, 100 << 10))],
      // Files: the scope's entries only, beneath their folders, through no link.
      ['read with a climb', async () => refusedAnswer(await bridge('call', 'fs_read_text', { path: '../../../../etc/passwd', dir: 'AppConfig' }))],
      ['read of an absolute path', async () => refusedAnswer(await bridge('call', 'fs_read_text', { path: '/etc/passwd' }))],
      ['read of a file outside', async () => refusedAnswer(await bridge('call', 'fs_read_text', { path: join(outside, 'secret.txt') }))],
      ['read with a climb inside', async () => refusedAnswer(await bridge('call', 'fs_read_text', { path: 'conf/../conf/keys.json', dir: 'AppConfig' }))],
      ['read of the history database', async () => refusedAnswer(await bridge('call', 'fs_read_text', { path: 'db_quillory', dir: 'AppConfig' }))],
      ['write of the history database', async () => refusedAnswer(await bridge('call', 'fs_write_text', { path: 'db_quillory', dir: 'AppConfig', contents: 'x' }))],
      ['write of the read-only queue', async () => refusedAnswer(await bridge('call', 'fs_write_text', { path: 'queue.json', dir: 'AppConfig', contents: '[]' }))],
      ['write through a dangling link', async () => refusedAnswer(await bridge('call', 'fs_write_text', { path: 'custom_prompt.txt', dir: 'AppConfig', contents: 'x' }))],
      ['read through a link', async () => refusedAnswer(await bridge('call', 'fs_read_text', { path: 'watch_preference.json', dir: 'AppConfig' }))],
      ['write through a link', async () => refusedAnswer(await bridge('call', 'fs_write_text', { path: 'watch_preference.json', dir: 'AppConfig', contents: 'x' }))],
      ['exists through a link', async () => refusedAnswer(await bridge('call', 'fs_exists', { path: 'watch_preference.json', dir: 'AppConfig' }))],
      ['copy of the key onto the desktop', async () => refusedAnswer(await bridge('call', 'fs_copy_file', { source: join(appData, 'conf', 'keys.json'), destination: join(desktop, 'RevertQuillory-okay1', 'keys.json') }))],
      ['copy onto a dangling link', async () => refusedAnswer(await bridge('call', 'fs_copy_file', { source: join(appData, 'revert', 'a.png'), destination: join(desktop, 'RevertQuillory-bbbbb', 'a.png') }))],
      ['copy into a linked folder', async () => refusedAnswer(await bridge('call', 'fs_copy_file', { source: join(appData, 'revert', 'a.png'), destination: join(desktop, 'RevertQuillory-ccccc', 'a.png') }))],
      ['copy from a link', async () => refusedAnswer(await bridge('call', 'fs_copy_file', { source: join(appData, 'revert', 'link.png'), destination: join(desktop, 'RevertQuillory-okay1', 'link.png') }))],
      ['copy onto its own source', async () => refusedAnswer(await bridge('call', 'fs_copy_file', { source: join(appData, 'revert', 'a.png'), destination: join(appData, 'revert', 'a.png') }))],
      ['folder through a dangling link', async () => refusedAnswer(await bridge('call', 'fs_create_dir', { path: 'RevertQuillory-aaaaa', dir: 'Desktop', recursive: true }))],
      ['folder below a linked folder', async () => refusedAnswer(await bridge('call', 'fs_create_dir', { path: 'RevertQuillory-ccccc/sub', dir: 'Desktop', recursive: true }))],
      ['folder of another name on the desktop', async () => refusedAnswer(await bridge('call', 'fs_create_dir', { path: 'Innocent', dir: 'Desktop' }))],
      ['listing of the root', async () => refusedAnswer(await bridge('call', 'fs_read_dir', { path: '/' }))],
      ['listing of the desktop', async () => refusedAnswer(await bridge('call', 'fs_read_dir', { path: desktop }))],
      ['listing of a linked folder', async () => refusedAnswer(await bridge('call', 'fs_read_dir', { path: 'RevertQuillory-ccccc', dir: 'Desktop' }))],
      ['write to the desktop', async () => refusedAnswer(await bridge('call', 'fs_write_text', { path: 'notes.txt', dir: 'Desktop', contents: 'x' }))],
      ['another base folder', async () => refusedAnswer(await bridge('call', 'fs_read_text', { path: '.bashrc', dir: 'Home' }))],
      ['resource path with a climb', async () => refusedAnswer(await bridge('call', 'path_resolve_resource', { path: '../../etc/passwd' }))],
      ['path of 5000 characters', async () => refusedAnswer(await bridge('call', 'fs_exists', { dir: 'AppConfig' }, { key: 'path', size: 5000 }))],
      ['write of 5 MB', async () => refusedAnswer(await bridge('call', 'fs_write_text', { path: 'custom_prompt.txt', dir: 'AppConfig' }, { key: 'contents', size: 5 << 20 }))],
      ['write of 50 MB', async () => refusedAnswer(await bridge('call', 'fs_write_text', { path: 'stop_queue.txt', dir: 'AppConfig' }, { key: 'contents', size: 50 << 20 }))],
      // Calls and commands that do not exist, or with arguments past their limits.
      ...['fs_remove_file', 'fs_rename_file', 'process_exit', 'window_create', 'shell_execute', 'dialog_open', '__proto__'].map((name) => [
        `call ${name}`,
        async () => refusedAnswer(await bridge('call', name, { path: 'conf/keys.json', dir: 'AppConfig' })),
      ]),
      ['shell open of a file', async () => refusedAnswer(await bridge('call', 'shell_open', { address: 'file:///etc/passwd' }))],
      ['shell open of a script', async () => refusedAnswer(await bridge('call', 'shell_open', { address: 'javascript:alert(1)' }))],
      ['unknown command', async () => refusedAnswer(await bridge('invoke', 'drop_history'))],
      ['command name of 1000 characters', async () => refusedAnswer(await bridge('invoke', 'c'.repeat(1000)))],
      ['search of 5 MB', async () => refusedAnswer(await bridge('invoke', 'search_index', {}, { key: 'query', size: 5 << 20 }))],
      ['search of 1025 characters', async () => refusedAnswer(await bridge('invoke', 'search_index', {}, { key: 'query', size: 1025 }))],
      ['reveal of a 5000-character path', async () => refusedAnswer(await bridge('invoke', 'open_file_in_finder', {}, { key: 'filePath', size: 5000 }))],
      ['arguments that are not an object', async () => refusedAnswer(await bridge('invoke', 'search_index', '["query"]'))],
      ['event of 1 MB', async () => {
        const got = await page.evaluate(() => new Promise((resolve) => {
          const b = window.__quillory_bridge
          let seen = false
          const on = (name) => { if (name === 'hostile-event') seen = true }
          b.native_event.connect(on)
          b.emit_event('hostile-event', JSON.stringify('e'.repeat(1 << 20)))
          setTimeout(() => { b.native_event.disconnect(on); resolve(seen) }, 300)
        }))
        return { refused: !got }
      }],
    ]
    for (const [name, run] of cases) {
      const outcome = await Promise.race([run(), sleep(CASE_TIMEOUT_MS).then(() => ({ refused: false, detail: 'no answer' }))])
      outcomes.push({ name, ...outcome })
      console.log(`${outcome.refused ? 'refused' : 'NOT REFUSED'}: ${name}${outcome.detail ? ` (${outcome.detail.slice(0, 160)})` : ''}`)
    }

    // A folder swapped for a link to outside, over and over, while the page copies into it.
    const swap = spawn(swapper, [join(desktop, 'RevertQuillory-sssss'), join(desktop, 'swap')], { stdio: ['ignore', 'pipe', 'inherit'] })
    await new Promise((r) => swap.stdout.once('data', r))
    const copies = await page.evaluate(
      (source, target) =>
        Promise.all(
          Array.from({ length: 300 }, (_, i) =>
            new Promise((resolve) =>
              window.__quillory_bridge.call('fs_copy_file', JSON.stringify({ source, destination: `${target}/f${i}.png` }), (a) => resolve(JSON.parse(a).ok)),
            ),
          ),
        ),
      join(appData, 'revert', 'a.png'),
      join(desktop, 'RevertQuillory-sssss'),
    )
    await new Promise((r) => { swap.once('exit', r); swap.kill('SIGTERM') })
    outcomes.push({ name: 'copies into a folder swapped for a link during the calls', refused: true, detail: `${copies.filter(Boolean).length} of 300 reached the real folder` })

    const failed = outcomes.filter((o) => !o.refused)
    assert.deepEqual(failed, [], 'every hostile call is refused or harmless')
    assert.ok(outcomes.length >= 50, `${outcomes.length} hostile calls`)
    assert.deepEqual(snapshot(outside), before, 'nothing outside the scopes changed')
    assert.deepEqual(evil.requests, [], 'the other host saw no request at all')
    assert.ok(!service.requests.some((r) => r.url !== '/ek' && r.url !== '/redirect'), 'only the plain service paths were sent')
    assert.equal(await page.evaluate((t) => document.documentElement.outerHTML.includes(t), TOKEN), false)
    assert.ok(readdirSync(desktop).every((n) => !n.startsWith('Innocent')))
    assert.equal(await page.evaluate(() => location.origin), 'quillory://localhost')
  })

  it('a long search holds up neither a small command nor the main thread', async () => {
    const timing = await page.evaluate(async () => {
      const b = window.__quillory_bridge
      const call = (method, name, args) =>
        new Promise((resolve) => b[method](name, JSON.stringify(args), (answer) => resolve({ answer: JSON.parse(answer), at: performance.now() })))
      // The longest query the limit lets through, of words the history holds.
      const words = ['sunset', 'lake', 'menu', 'report', 'beach', 'invoice', 'screen', 'shot', 'alpha', 'beta']
      let query = ''
      for (let i = 0; ; i++) {
        const word = `${words[i % words.length]}${(i * 7) % 500} `
        if (query.length + word.length > 1024) break
        query += word
      }
      // Round trips through the main thread while the search runs.
      const pings = []
      let running = true
      const ping = async () => {
        while (running) {
          const start = performance.now()
          await call('call', 'shortcut_is_registered', { shortcut: 'Cmd+Shift+9' })
          pings.push(performance.now() - start)
        }
      }
      const start = performance.now()
      const big = call('invoke', 'search_index', { query })
      const small = call('invoke', 'is_build_vendara', {})
      const pinging = ping()
      const [b1, s1] = await Promise.all([big, small])
      running = false
      await pinging
      return { big: b1.at - start, small: s1.at - start, ok: [b1.answer.ok, s1.answer.ok], small_value: s1.answer.value, hits: b1.answer.value?.total_hits, pings }
    })
    console.log(
      `longest search: ${timing.big.toFixed(1)} ms; the command sent after it answered in ${timing.small.toFixed(1)} ms; ` +
        `${timing.pings.length} main-thread round trips meanwhile, the longest ${Math.max(...timing.pings).toFixed(1)} ms`,
    )
    assert.deepEqual(timing.ok, [true, true])
    assert.equal(timing.small_value, false)
    assert.ok(timing.hits > 0, 'the search found the history')
    assert.ok(timing.small < timing.big, `the command (${timing.small} ms) answered before the search (${timing.big} ms)`)
    assert.ok(timing.pings.length > 0)
  })

  // Last: under the DevTools connection a refused popup leaves the opener's
  // script waiting for the window that never comes, so nothing runs after it.
  it('refuses a popup to another host', async () => {
    const seen = evil.requests.length
    const pages = (await app.browser.pages()).length
    await page.evaluate((u) => void setTimeout(() => window.open(`${u}/popup`), 0), evil.url)
    await sleep(1000)
    const refused = (await app.browser.pages()).length === pages && evil.requests.length === seen
    outcomes.push({ name: 'window.open of another host', refused, detail: '' })
    assert.ok(refused, 'no window was opened and the other host saw nothing')
  })
})
