// The Search, Queue and Help pages of the real application. A first session
// starts on an empty history and renames the file manager's selection (the
// clipboard's files, the global shortcut) against a fake naming service on
// 127.0.0.1; a second one searches what those runs recorded.
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { appDataOf, freshHome, recordHistory, result } from './core.mjs'
import { startApp } from './harness.mjs'
import { pageTools, startService, STEP } from './pageTools.mjs'

const executable = process.env.QUILLORY_EXE
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const TOKEN = 'e2e-token'

// The naming service: scripted answers by file name, the usage events recorded.
// gates: file name -> promise that its answer waits for, so a test decides when it comes.
const answers = new Map()
const gates = new Map()
async function answer({ path, body }) {
  if (path === '/rename') {
    await gates.get(body?.file_name)
    const scripted = answers.get(body?.file_name)
    if (!scripted) return [200, { response: { file_name: body?.file_name, new_file_name: `renamed ${body?.file_name}` } }]
    if (scripted.error) return [500, { status: { error: scripted.error } }]
    return [200, { response: { file_name: body.file_name, ...scripted } }]
  }
  if (path === '/event') return [200, {}]
  return [404, {}]
}

let home
let pics
let service
let app
let page

const serviceEnv = () => ({ QUILLORY_SERVICE_URL: service.url, QUILLORY_SERVICE_TOKEN: TOKEN })
const { shoot, waitForHeader, waitForText, until: waitUntil } = pageTools(() => ({ app, page }))
const emit = (event, payload) =>
  page.evaluate((e, p) => window.__quillory_bridge.emit_event(e, p), event, JSON.stringify(payload ?? null))
const picture = (name) => join(repo, 'resources', name)
const rows = () =>
  page.$$eval('.results .result', (items) =>
    items.map((li) => ({
      name: li.querySelector('.result-new-name').textContent,
      bold: [...li.querySelectorAll('b')].map((b) => b.textContent),
      markup: li.querySelectorAll('.result-text img, .result-text script').length,
      src: li.querySelector('img').getAttribute('src'),
      loaded: li.querySelector('img').complete && li.querySelector('img').naturalWidth > 0,
      lines: [...li.querySelectorAll('.result-line')].map((l) => l.textContent),
    })),
  )
const assetPath = (src) => decodeURIComponent(src.replace('asset://localhost/', ''))
const queueRows = () =>
  page.$$eval('.queue-row', (items) =>
    items.map((li) => ({
      marks: [...li.querySelectorAll('[role="img"]')].map((m) => m.getAttribute('aria-label')),
      text: li.querySelector('.queue-text').innerText,
    })),
  )

// Selects the files as the file manager's copy does and presses the global shortcut.
let clipboard = null
function renameSelected(paths) {
  clipboard?.kill('SIGTERM')
  const env = { ...process.env, DISPLAY: app.display }
  clipboard = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'text/uri-list', '-i'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  })
  clipboard.stdin.end(paths.map((p) => `file://${encodeURI(p)}`).join('\n') + '\n')
  return new Promise((resolve) => setTimeout(resolve, 300)).then(() => {
    const press = spawnSync('xdotool', ['key', 'super+i'], { env, timeout: 10_000 })
    assert.equal(press.status, 0, String(press.stderr))
  })
}

async function startSession(options = {}) {
  // The file manager's stand-in: the folder it was asked to open goes to a log.
  const bin = join(home, 'bin')
  mkdirSync(bin, { recursive: true })
  writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nprintf "%s\\n" "$*" >> "$HOME/xdg-open.log"\n')
  chmodSync(join(bin, 'xdg-open'), 0o755)
  app = await startApp(executable, {
    home,
    env: { ...serviceEnv(), PATH: `${bin}:${process.env.PATH}` },
    ...options,
  })
  page = app.page
  await page.waitForSelector('nav.sidebar', STEP)
}

describe('the Search, Queue and Help pages', { timeout: 300_000 }, () => {
  before(async () => {
    assert.ok(executable, 'QUILLORY_EXE names the executable')
    service = await startService(answer)
    home = freshHome()
    pics = join(home, 'Pictures')
    mkdirSync(pics)
    const sources = ['select_files.png', 'rename.png', 'word_placeholder.png', 'excel_placeholder.png']
    sources.forEach((source, i) => copyFileSync(picture(source), join(pics, `IMG_000${i + 1}.png`)))
    ;['live_1.png', 'live_2.png', 'live_3.png'].forEach((n) => copyFileSync(picture('rename.png'), join(pics, n)))
    answers.set('IMG_0001.png', {
      new_file_name: 'sunset over lake',
      ocr_texts: ['Lake Tahoe'],
      image_understanding: 'A sunset over a calm lake',
      keywords: ['sunset', 'lake'],
    })
    answers.set('IMG_0002.png', {
      new_file_name: 'menu bar rename',
      ocr_texts: ['Rename Selected'],
      image_understanding: 'A menu bar on a sunny desktop',
      keywords: ['menu'],
    })
    answers.set('IMG_0003.png', {
      new_file_name: 'word document icon',
      ocr_texts: [],
      image_understanding: 'A blue document icon',
      keywords: [],
    })
    answers.set('IMG_0004.png', { error: 'The service is busy' })
    await startSession({ keepHome: true })
  })

  after(async () => {
    clipboard?.kill('SIGTERM')
    await app?.close()
    await service?.close()
    if (home) rmSync(home, { recursive: true, force: true })
  })

  describe('first session, on an empty history', () => {
    it('the Search page sends the user to the Help page', async () => {
      await waitForHeader('Easily rename your files with just a few clicks')
      assert.equal(new URL(page.url()).pathname, '/onboarding')
      await waitForText('No images were found. Please rename some images first.')
      await page.waitForFunction(
        () => [...document.querySelectorAll('img[alt="Select files"]')].every((i) => i.complete && i.naturalWidth > 0),
        STEP,
      )
      assert.deepEqual(
        await page.$$eval('.help-step h2', (hs) => hs.map((h) => h.textContent)),
        ['Select the files in the finder', "Click 'Rename Selected' under the 'Quillory' icon in the top menu bar."],
      )
      await shoot('help.png')
    })

    it('a rename of the selection moves it to the Queue page, which follows the run until stopped', async () => {
      // The second answer waits until the stop is on disk, so the stop is always read
      // before the third file however slow the machine is.
      let release
      gates.set('live_2.png', new Promise((r) => (release = r)))
      const live = ['live_1.png', 'live_2.png', 'live_3.png'].map((n) => join(pics, n))
      await renameSelected(live)
      await waitForText('3 files added for renaming').catch((e) => {
        throw new Error(`${e.message}\n${app.output()}`)
      })
      await waitForText('Congratulations! You have successfully added your files to the queue for renaming.')
      await page.waitForFunction(() => location.pathname + location.search === '/queue?onboarding=true', STEP)
      await page.waitForSelector('.queue-row [aria-label="in progress"]', STEP)
      await waitForHeader('1/3 completed')
      assert.equal(await page.$eval('.queue-button', (b) => b.textContent), 'Stop Queue')
      await shoot('queue-live.png')
      await page.click('.queue-button')
      await waitForText('Stopping rename process...')
      const stopFile = join(appDataOf(home), 'stop_queue.txt')
      await waitUntil(() => existsSync(stopFile) && readFileSync(stopFile, 'utf8') === 'stop', 'the stop file')
      release()
      gates.clear()
      await waitForText('Queue cleared.')
      await waitForHeader('Queue')
      await waitForText('If you have just added files, please wait a few seconds, as the queue might be empty.')
      await waitForText('Renaming completed')
      const left = readdirSync(pics)
      assert.ok(left.includes('live_3.png'), 'the third file was never renamed')
      assert.ok(!left.includes('live_1.png'), 'the first file was renamed')
      assert.equal(readFileSync(join(appDataOf(home), 'stop_queue.txt'), 'utf8'), '', 'the run emptied the stop file')
      assert.equal(existsSync(join(appDataOf(home), 'queue.json')), false)
      await shoot('queue-stopped.png')
    })

    it('a run with a failed file ends on its entries with the failure marked', async () => {
      await renameSelected([1, 2, 3, 4].map((i) => join(pics, `IMG_000${i}.png`)))
      await waitForHeader('3/4 completed')
      await page.waitForFunction(() => !document.querySelector('.queue-row [aria-label="in progress"]'), STEP)
      const queue = await queueRows()
      assert.deepEqual(queue.map((q) => q.marks), [['succeeded'], ['succeeded'], ['succeeded'], ['failed']])
      assert.match(queue[0].text, new RegExp(`New file name: ${join(pics, 'sunset over lake.png')}`))
      assert.match(queue[3].text, /New file name: .*The service is busy/)
      assert.match(queue[3].text, new RegExp(`Old file name: ${join(pics, 'IMG_0004.png')}`))
      assert.equal(await page.$eval('.queue-button', (b) => b.textContent), 'Stop Queue')
      assert.ok(existsSync(join(appDataOf(home), 'queue.json')))
      await shoot('queue-failed-run.png')
    })
  })

  describe('second session, on what the runs recorded', () => {
    before(async () => {
      // Only one process may hold the history.
      await app.close()
      // A document, a video with its thumbnail and a name holding markup.
      mkdirSync(join(appDataOf(home), 'thumbnails', 'videos'), { recursive: true })
      copyFileSync(picture('select_files.png'), join(appDataOf(home), 'thumbnails', 'videos', 'beach trip.mov.jpg'))
      recordHistory(home, [
        result(join(pics, 'quarterly report.pdf'), { image_understanding: 'A sunny quarterly report' }),
        result(join(pics, 'beach trip.mov'), { keywords: ['sun', 'beach'] }),
        result(join(pics, '<img src=x onerror=alert(1)> sun notes.png'), { ocr_texts: ['<script>x</script>'] }),
      ])
      service.requests.length = 0
      await startSession({ keepHome: true })
    })

    it('opens on the recent renames with the count of the history', async () => {
      await waitForHeader('Search')
      const renamedLive = 3 - readdirSync(pics).filter((n) => n.startsWith('live_')).length
      const total = 3 + renamedLive + 3
      await waitForText(`total indexed files: ${total}`)
      await page.waitForFunction((n) => document.querySelectorAll('.results .result').length === Math.min(n, 10), STEP, total)
      const names = (await rows()).map((r) => r.name)
      assert.ok(names.includes('sunset over lake.png'), names.join(' | '))
      assert.ok(names.includes('<img src=x onerror=alert(1)> sun notes.png'))
      assert.equal(await page.evaluate(() => document.activeElement?.placeholder), 'Search...')
      assert.equal(new URL(page.url()).pathname, '/')
      await shoot('search-recent.png')
    })

    it('searches as one types: hits with bold marks, their pictures, one usage event', async () => {
      // Typed at once: the answers then come within the quiet time even on a busy machine.
      await page.type('input.search-box', 'sun')
      await page.waitForFunction(() => document.querySelectorAll('.results b').length > 0, STEP)
      await page.waitForFunction(() => [...document.querySelectorAll('.results img')].every((img) => img.complete), STEP)
      const hits = await rows()
      const info = await page.$eval('.info-row', (e) => e.textContent)
      const total = Number(/term match found: (\d+)/.exec(info)[1])
      assert.match(info, /^response time: \d+ ms/)
      assert.equal(total, hits.length)
      const byName = Object.fromEntries(hits.map((h) => [h.name, h]))
      const sunset = byName['sunset over lake.png']
      assert.ok(sunset, Object.keys(byName).join(' | '))
      assert.deepEqual(sunset.bold.slice(0, 3).map((c) => c.toLowerCase()), ['s', 'u', 'n'])
      assert.equal(sunset.loaded, true)
      assert.equal(assetPath(sunset.src), join(pics, 'sunset over lake.png'))
      assert.ok(sunset.lines.some((l) => l.startsWith('OCR: Lake Tahoe')))
      const pdf = byName['quarterly report.pdf']
      assert.ok(pdf, 'the document matches on its description')
      assert.match(assetPath(pdf.src), /resources\/pdf_placeholder\.png$/)
      assert.equal(pdf.loaded, true)
      const video = byName['beach trip.mov']
      assert.ok(video, 'the video matches on its keywords')
      assert.equal(assetPath(video.src), join(appDataOf(home), 'thumbnails', 'videos', 'beach trip.mov.jpg'))
      assert.equal(video.loaded, true)
      const odd = byName['<img src=x onerror=alert(1)> sun notes.png']
      assert.ok(odd, 'markup in a name stays text')
      assert.equal(odd.markup, 0)
      assert.ok(odd.lines.some((l) => l.includes('<script>x</script>')))
      await shoot('search-hits.png')

      const deadline = Date.now() + 5000
      while (!service.requests.some((r) => r.path === '/event') && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 50))
      }
      await new Promise((r) => setTimeout(r, 600))
      const events = service.requests.filter((r) => r.path === '/event')
      assert.equal(events.length, 1, 'three searches, one usage event')
      const [usage] = events
      assert.deepEqual(Object.keys(usage.body), ['event', 'src', 'rt', 'qcc'])
      assert.equal(usage.body.event, 'search')
      assert.equal(usage.body.src, total)
      assert.equal(usage.body.qcc, 3)
      assert.match(usage.body.rt, /^\d+ ms$/)
      assert.equal(usage.headers.authorization, `Bearer ${TOKEN}`)
      assert.equal(usage.headers['content-type'], 'application/json')
      assert.equal(usage.headers['x-build-type'], 'normal')
      const pageKnowsToken = await page.evaluate((t) => document.documentElement.outerHTML.includes(t), TOKEN)
      assert.equal(pageKnowsToken, false)
    })

    it('reveals a hit from its picture', async () => {
      // Without a session bus the reveal opens the file's folder.
      const log = join(home, 'xdg-open.log')
      await page.click('.results .result .result-picture')
      const deadline = Date.now() + 10_000
      while (!existsSync(log) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50))
      assert.ok(existsSync(log), app.output())
      assert.equal(readFileSync(log, 'utf8').trim(), pics)
    })

    it('a reload event brings the recent list back while the query stays', async () => {
      await emit('reload-search-page', null)
      await page.waitForFunction(
        () => document.querySelectorAll('.results .result').length > 0 && !document.querySelector('.results b'),
        STEP,
      )
      assert.equal(await page.$eval('input.search-box', (e) => e.value), 'sun')
    })

    it('the Queue page opens on the last run, whose failed entry kept queue.json', async () => {
      await page.click('.sidebar a[href="/queue"]')
      await waitForHeader('3/4 completed')
      const queue = await queueRows()
      assert.deepEqual(queue.map((q) => q.marks), [['succeeded'], ['succeeded'], ['succeeded'], ['failed']])
      assert.equal(await page.$eval('.queue-button', (b) => b.textContent), 'Stop Queue')
    })
  })
})
