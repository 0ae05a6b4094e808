// A video through the real application: the file manager's selection and the
// global shortcut send it to the video branch, which runs the bundle's real
// ffprobe, ffmpeg and whisper (without a model, so its transcript is empty)
// against a fake naming service on 127.0.0.1; the Search page then shows the
// renamed video with its thumbnail.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { appDataOf, freshHome } from './core.mjs'
import { renameSelection, startAppWithService, startNamingService, waitUntil } from './harness.mjs'

const executable = process.env.QUILLORY_EXE
const STEP = { timeout: 60_000 }

// Names the video and answers anything else with an empty record.
function startService() {
  return startNamingService((path, body) =>
    path === '/rename_video'
      ? {
          response: {
            file_name: body?.file_name,
            new_file_name: 'beach walk',
            image_understanding: 'A walk along the shore',
            keywords: ['shoreline'],
          },
        }
      : {},
  )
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
    app = await startAppWithService(executable, service, { home, keepHome: true })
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
    await waitUntil(() => existsSync(renamed) && existsSync(thumbnail), 'the renamed video', app, STEP.timeout)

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
    await waitUntil(() => readdirSync(join(appData, 'temp')).length === 0, 'the work folder gone', app, STEP.timeout)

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
