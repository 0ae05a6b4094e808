// The window while a large selection is renamed, under the real executable on
// a private Xvfb: the Queue page stays open, and every 20 ms the page makes a
// call (app_version) and times its answer. Beside it, in the same run, the
// same calls before the run starts. Prints the longest and median waits of
// both, how long the run of the pictures took, and the page's longest tasks:
// a call sent just before one waits for it whole, and the calls timed hit one
// by chance only.
//   node bench/queue_page_wait.mjs build/src/app/quillory [pictures=2000]
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { crc32, deflateSync } from 'node:zlib'
import { renameSelection, startAppWithService, startNamingService } from '../tests/e2e/harness.mjs'

const executable = process.argv[2]
const pictures = Number(process.argv[3] ?? 2000)
// A grey 64x48 PNG: the pipeline reads its header and sends its bytes.
function pngImage(width, height) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4)
    length.writeUInt32BE(data.length)
    const body = Buffer.concat([Buffer.from(type), data])
    const crc = Buffer.alloc(4)
    crc.writeUInt32BE(crc32(body))
    return Buffer.concat([length, body, crc])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 0, 0, 0, 0], 8) // 8-bit grey
  const rows = Buffer.alloc((width + 1) * height, 0x80)
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}
const png = pngImage(64, 48)

let named = 0
const service = await startNamingService(() => ({
  response: { file_name: 'any', new_file_name: `Tidy name ${named++}`, ocr_texts: [], image_understanding: '', keywords: [] },
}))
const app = await startAppWithService(executable, service)
try {
  const folder = join(app.home, 'Pictures')
  mkdirSync(folder)
  const paths = []
  for (let i = 0; i < pictures; i++) {
    paths.push(join(folder, `Capture-${i}.png`))
    writeFileSync(paths.at(-1), png)
  }
  const { page } = app
  await page.click('.sidebar a[href="/queue"]')
  await page.waitForSelector('.queue-page')
  // Times a page call every 20 ms until stopped; keeps every wait.
  await page.evaluate(() => {
    const bridge = window.__quillory_bridge
    window.__waits = []
    window.__tasks = []
    window.__timing = true
    new PerformanceObserver((list) => {
      for (const task of list.getEntries()) window.__tasks.push(task.duration)
    }).observe({ entryTypes: ['longtask'] })
    const tick = () => {
      if (!window.__timing) return
      const started = performance.now()
      bridge.call('app_version', '{}', () => {
        window.__waits.push(performance.now() - started)
        setTimeout(tick, 20)
      })
    }
    tick()
  })
  const collect = () =>
    page.evaluate(() => {
      const taken = { waits: window.__waits, tasks: window.__tasks }
      window.__waits = []
      window.__tasks = []
      return taken
    })
  await new Promise((r) => setTimeout(r, 3000))
  const idle = await collect()

  const started = Date.now()
  const stopClipboard = await renameSelection(app, paths)
  const heading = () => page.$eval('h1', (h) => h.textContent).catch(() => '')
  const goal = `${pictures}/${pictures} completed`
  while ((await heading()) !== goal) {
    if (Date.now() - started > 30 * 60_000) throw new Error(`the run did not end: ${await heading()}`)
    await new Promise((r) => setTimeout(r, 200))
  }
  const runSeconds = (Date.now() - started) / 1000
  const during = await collect()
  stopClipboard()
  await page.evaluate(() => (window.__timing = false))

  // Tasks of 50 ms and more, as the page's long-task observer reports them.
  const describeTasks = (tasks) => {
    const sorted = [...tasks].sort((a, b) => b - a)
    return `${tasks.length} of 50 ms or more${sorted.length ? `, longest ${sorted.slice(0, 3).map((t) => t.toFixed(0)).join(', ')} ms` : ''}`
  }
  const describe = ({ waits }) => {
    const sorted = [...waits].sort((a, b) => a - b)
    return `${waits.length} calls, longest ${sorted.at(-1)?.toFixed(1)} ms, median ${sorted[
      Math.floor(sorted.length / 2)
    ]?.toFixed(1)} ms`
  }
  console.log(`${pictures} pictures renamed in ${runSeconds.toFixed(1)} s with the Queue page open`)
  console.log(`page calls during the run: ${describe(during)} (goal: longest <= 100 ms)`)
  console.log(`page calls before the run: ${describe(idle)}`)
  console.log(`page tasks during the run: ${describeTasks(during.tasks)}; before: ${describeTasks(idle.tasks)}`)
  console.log(`requests answered: ${service.requests.filter((r) => r.path === '/rename').length}`)
} finally {
  await app.close()
  await service.close()
}
