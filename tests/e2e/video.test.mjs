// A video through the real application: the file manager's selection and the
// global shortcut send it to the video branch, which runs the bundle's real
// ffprobe, ffmpeg and whisper (without a model, so its transcript is empty)
// against a fake naming service on 127.0.0.1; the Search page then shows the
// renamed video with its thumbnail.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appDataOf, freshHome } from './core.mjs'
import { renameSelection, startApp } from './harness.mjs'

const executable = process.env.QUILLORY_EXE
const STEP = { timeout: 60_000 }

function startService() {
  const service = { requests: [] }
  const server = createServer((req, res) => {
    let text = ''
    req.on('data', (c) => (text += c))
    req.on('end', () => {
      let body = null
      try {
        body = JSON.parse(text)
      } catch {}
      service.requests.push({ path: req.url, body })
      res.writeHead(200, { 'Content-Type': 'application/json' })
      if (req.url !== '/rename_video') return res.end('{}')
      res.end(
        JSON.stringify({
          response: {
            file_name: body?.file_name,
            new_file_name: 'beach walk',
            image_understanding: 'A walk along the shore',
            keywords: ['shoreline'],
          },
        }),
      )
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

async function waitUntil(check, what, app) {
  const end = Date.now() + STEP.timeout
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}\n${app.output()}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

describe('a video', { timeout: 300_000 }, () => {
  let home
  let service
  let app
  let stopClipboard

  before(async () => {
    assert.ok(executable, 'QUILLORY_EXE names the executable')
    service = await startService()
    home = freshHome()
    mkdirSync(join(home, 'Videos'))
    const made = spawnSync('ffmpeg', [
      '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=2', '-f', 'lavfi', '-i',
      'sine=frequency=440:sample_rate=8000', '-t', '6', '-c:v', 'mpeg4', '-c:a', 'pcm_s16le',
      join(home, 'Videos', 'MOV_0001.mov'),
    ])
    assert.equal(made.status, 0, String(made.stderr))
    app = await startApp(executable, {
      home,
      keepHome: true,
      env: { QUILLORY_SERVICE_URL: service.url, QUILLORY_SERVICE_TOKEN: 'e2e-token' },
    })
    await app.page.waitForSelector('nav.sidebar', STEP)
  })

  after(async () => {
    stopClipboard?.()
    await app?.close()
    await service?.close()
    if (home) rmSync(home, { recursive: true, force: true })
  })

  it('is renamed from its frames and sound and shown with its thumbnail', async () => {
    const { page } = app
    const appData = appDataOf(home)
    const renamed = join(home, 'Videos', 'beach walk.mov')
    const thumbnail = join(appData, 'thumbnails', 'videos', 'beach walk.mov.jpg')
    stopClipboard = await renameSelection(app, [join(home, 'Videos', 'MOV_0001.mov')])
    await waitUntil(() => existsSync(renamed) && existsSync(thumbnail), 'the renamed video', app)

    const requests = service.requests.filter((r) => r.path === '/rename_video')
    assert.equal(requests.length, 1)
    const { body } = requests[0]
    assert.deepEqual(Object.keys(body), ['file_name', 'base64', 'transcriptions', 'api_config',
      'file_rename_preference_prompt', 'meta'])
    assert.equal(body.file_name, 'MOV_0001.mov')
    assert.ok(body.base64.length >= 3, `${body.base64.length} frames`)
    assert.deepEqual(body.transcriptions, {
      first_clip_transcription: null,
      last_clip_transcription: null,
      full_clip_transcription: '',
    })
    assert.deepEqual(Object.keys(body.meta), ['ffprobe'])
    assert.ok(body.meta.ffprobe.streams.some((s) => s.codec_type === 'audio'))
    assert.equal(readFileSync(thumbnail).subarray(0, 3).toString('hex'), 'ffd8ff')
    await waitUntil(() => readdirSync(join(appData, 'temp')).length === 0, 'the work folder gone', app)

    await page.click('.sidebar a[href="/"]')
    await page.waitForSelector('input.search-box', STEP)
    await page.type('input.search-box', 'shoreline', { delay: 20 })
    await page.waitForFunction(
      () => [...document.querySelectorAll('.results .result')].some((li) =>
        li.querySelector('.result-new-name')?.textContent === 'beach walk.mov' &&
        li.querySelector('img')?.complete && li.querySelector('img').naturalWidth > 0),
      STEP,
    ).catch(async (e) => {
      const shown = await page.evaluate(() => document.body.innerText).catch(() => '')
      throw new Error(`${e.message}\npage:\n${shown}\napplication:\n${app.output()}`)
    })
    const src = await page.$eval('.results .result img', (img) => img.getAttribute('src'))
    assert.equal(decodeURIComponent(src.replace('asset://localhost/', '')), thumbnail)
  })
})
