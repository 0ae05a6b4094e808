// The Search, Queue and Help pages of the real application, on a history that
// a real rename run of the core wrote against a fake naming service on 127.0.0.1.
import assert from 'node:assert/strict'
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { dirname, join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { appDataOf, freshHome, recordHistory, renameFiles, result } from './core.mjs'
import { startApp } from './harness.mjs'

const executable = process.env.QUILLORY_EXE
const shots = process.env.QUILLORY_E2E_SHOTS
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const STEP = { timeout: 20_000 }
const TOKEN = 'e2e-token'

// The naming service: scripted answers by file name, the usage events recorded.
function startService() {
  const service = { requests: [], answers: new Map(), delayMs: 0 }
  const server = createServer((req, res) => {
    let text = ''
    req.on('data', (c) => (text += c))
    req.on('end', async () => {
      let body = null
      try {
        body = JSON.parse(text)
      } catch {}
      service.requests.push({ path: req.url, headers: req.headers, body })
      const reply = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' })
        res.end(JSON.stringify(value))
      }
      if (req.url === '/rename') {
        await new Promise((r) => setTimeout(r, service.delayMs))
        const answer = service.answers.get(body?.file_name)
        if (!answer) return reply(200, { response: { file_name: body?.file_name, new_file_name: `renamed ${body?.file_name}` } })
        if (answer.error) return reply(500, { status: { error: answer.error } })
        return reply(200, { response: { file_name: body.file_name, ...answer } })
      }
      if (req.url === '/event') return reply(200, {})
      reply(404, {})
    })
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      service.url = `http://127.0.0.1:${server.address().port}`
      service.close = () => new Promise((r) => server.close(r))
      resolve(service)
    })
  })
}

let home
let pics
let service
let app
let page
const runEvents = []

const serviceEnv = () => ({ QUILLORY_SERVICE_URL: service.url, QUILLORY_SERVICE_TOKEN: TOKEN })
const shoot = async (name) => {
  if (!shots) return
  mkdirSync(shots, { recursive: true })
  await page.screenshot({ path: join(shots, name) })
}
const h1 = () => page.$eval('h1', (e) => e.textContent)
const waitForHeader = (text) =>
  page.waitForFunction((t) => document.querySelector('h1')?.textContent === t, STEP, text)
const waitForText = (text) =>
  page.waitForFunction((t) => document.body.innerText.includes(t), STEP, text)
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

describe('the Search, Queue and Help pages', { timeout: 300_000 }, () => {
  before(async () => {
    assert.ok(executable, 'QUILLORY_EXE names the executable')
    service = await startService()
    home = freshHome()
    pics = join(home, 'Pictures')
    mkdirSync(pics)
    const shotsIn = ['select_files.png', 'rename.png', 'word_placeholder.png', 'excel_placeholder.png']
    shotsIn.forEach((source, i) => copyFileSync(picture(source), join(pics, `IMG_000${i + 1}.png`)))
    service.answers.set('IMG_0001.png', {
      new_file_name: 'sunset over lake',
      ocr_texts: ['Lake Tahoe'],
      image_understanding: 'A sunset over a calm lake',
      keywords: ['sunset', 'lake'],
    })
    service.answers.set('IMG_0002.png', {
      new_file_name: 'menu bar rename',
      ocr_texts: ['Rename Selected'],
      image_understanding: 'A menu bar on a sunny desktop',
      keywords: ['menu'],
    })
    service.answers.set('IMG_0003.png', {
      new_file_name: 'word document icon',
      ocr_texts: [],
      image_understanding: 'A blue document icon',
      keywords: [],
    })
    service.answers.set('IMG_0004.png', { error: 'The service is busy' })

    // A real run of the core: three renamed, one failed (so queue.json stays).
    const run = renameFiles(home, [1, 2, 3, 4].map((i) => join(pics, `IMG_000${i}.png`)), {
      env: serviceEnv(),
      onEvent: (e) => runEvents.push(e),
    })
    const { code, errors } = await run.done
    assert.equal(code, 0, errors)
    assert.deepEqual(
      runEvents.filter((e) => e.event !== 'rename-selected-files').map((e) => [e.event, e.payload]),
      [
        // The service's error text comes once from the request and once from its builder.
        ['notification', 'The service is busy'],
        ['notification', 'The service is busy'],
        ['notification', 'Renaming completed'],
        ['reload-search-page', null],
      ],
    )
    // A document, a video with its thumbnail and a name holding markup.
    mkdirSync(join(appDataOf(home), 'thumbnails', 'videos'), { recursive: true })
    copyFileSync(picture('select_files.png'), join(appDataOf(home), 'thumbnails', 'videos', 'beach trip.mov.jpg'))
    recordHistory(home, [
      result(join(pics, 'quarterly report.pdf'), { image_understanding: 'A sunny quarterly report' }),
      result(join(pics, 'beach trip.mov'), { keywords: ['sun', 'beach'] }),
      result(join(pics, '<img src=x onerror=alert(1)> sun notes.png'), { ocr_texts: ['<script>x</script>'] }),
    ])

    // The file manager's stand-in: the folder it was asked to open goes to a log.
    const bin = join(home, 'bin')
    mkdirSync(bin)
    writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nprintf "%s\\n" "$*" >> "$HOME/xdg-open.log"\n')
    chmodSync(join(bin, 'xdg-open'), 0o755)
    app = await startApp(executable, { home, env: { ...serviceEnv(), PATH: `${bin}:${process.env.PATH}` } })
    page = app.page
    await page.waitForSelector('nav.sidebar', STEP)
  })

  after(async () => {
    await app?.close()
    await service?.close()
  })

  it('opens on the recent renames with the count of the history', async () => {
    await waitForHeader('Search')
    await waitForText('total indexed files: 6')
    await page.waitForFunction(() => document.querySelectorAll('.results .result').length === 6, STEP)
    const names = (await rows()).map((r) => r.name)
    assert.ok(names.includes('sunset over lake.png'), names.join(' | '))
    assert.ok(names.includes('<img src=x onerror=alert(1)> sun notes.png'))
    assert.equal(await page.evaluate(() => document.activeElement?.placeholder), 'Search...')
    await shoot('search-recent.png')
  })

  it('searches as one types: hits with bold marks, their pictures, one usage event', async () => {
    await page.type('input.search-box', 'sun', { delay: 40 })
    await page.waitForFunction(() => document.querySelectorAll('.results b').length > 0, STEP)
    await page.waitForFunction(
      () => [...document.querySelectorAll('.results img')].every((img) => img.complete),
      STEP,
    )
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
      () => document.querySelectorAll('.results .result').length === 6 && !document.querySelector('.results b'),
      STEP,
    )
    assert.equal(await page.$eval('input.search-box', (e) => e.value), 'sun')
  })

  it('the Queue page opens on the last run, whose failed entry kept queue.json', async () => {
    assert.ok(existsSync(join(appDataOf(home), 'queue.json')))
    await page.click('.sidebar a[href="/queue"]')
    await waitForHeader('3/4 completed')
    const queue = await page.$$eval('.queue-row', (items) =>
      items.map((li) => ({
        marks: [...li.querySelectorAll('[role="img"]')].map((m) => m.getAttribute('aria-label')),
        text: li.querySelector('.queue-text').innerText,
      })),
    )
    assert.deepEqual(queue.map((q) => q.marks), [['succeeded'], ['succeeded'], ['succeeded'], ['failed']])
    assert.match(queue[3].text, /New file name: .*The service is busy/)
    assert.match(queue[3].text, new RegExp(`Old file name: ${join(pics, 'IMG_0004.png')}`))
    assert.equal(await page.$eval('.queue-button', (b) => b.textContent), 'Stop Queue')
    await shoot('queue-failed-run.png')
  })

  it('follows a live run and stops it before its next file', async () => {
    const live = ['live_1.png', 'live_2.png', 'live_3.png'].map((n) => join(pics, n))
    live.forEach((p) => copyFileSync(picture('rename.png'), p))
    service.delayMs = 2000
    const relayed = []
    const run = renameFiles(home, live, {
      env: serviceEnv(),
      withoutHistory: true,
      onEvent: (e) => {
        relayed.push(e.event)
        emit(e.event, e.payload).catch(() => {})
      },
    })
    await waitForHeader('0/3 completed')
    await page.waitForSelector('.queue-row [aria-label="in progress"]', STEP)
    await waitForHeader('1/3 completed')
    await shoot('queue-live.png')
    await page.click('.queue-button')
    await waitForText('Stopping rename process...')
    await waitForText('Queue cleared.')
    await waitForHeader('Queue')
    await waitForText('If you have just added files, please wait a few seconds, as the queue might be empty.')
    const { code, errors } = await run.done
    assert.equal(code, 0, errors)
    assert.ok(relayed.includes('queue-cleared'))
    const left = readdirSync(pics)
    assert.ok(left.includes('live_3.png'), 'the third file was never renamed')
    assert.ok(!left.includes('live_1.png'), 'the first file was renamed')
    assert.equal(readFileSync(join(appDataOf(home), 'stop_queue.txt'), 'utf8'), '', 'the run emptied the stop file')
    assert.equal(existsSync(join(appDataOf(home), 'queue.json')), false)
    await shoot('queue-stopped.png')
  })

  it('the Help page shows its steps and moves to the Queue page when files arrive', async () => {
    await page.click('.sidebar a[href="/onboarding"]')
    await waitForHeader('Easily rename your files with just a few clicks')
    await page.waitForFunction(
      () => [...document.querySelectorAll('img[alt="Select files"]')].every((i) => i.complete && i.naturalWidth > 0),
      STEP,
    )
    assert.deepEqual(
      await page.$$eval('.help-step h2', (hs) => hs.map((h) => h.textContent)),
      ['Select the files in the finder', "Click 'Rename Selected' under the 'Quillory' icon in the top menu bar."],
    )
    await shoot('help.png')
    await emit('rename-selected-files', [])
    await page.waitForFunction(() => location.pathname + location.search === '/queue?onboarding=true', STEP)
    await waitForText('Congratulations! You have successfully added your files to the queue for renaming.')
    assert.equal(await h1(), 'Queue')
  })
})
