// What the page tests share: a fake naming service on 127.0.0.1 and the waits
// and screenshots of one application session.
import { mkdirSync } from 'node:fs'
import { createServer } from 'node:http'
import { join } from 'node:path'

export const STEP = { timeout: 20_000 }

// answer(request) gives [status, JSON value] for each request, which is kept
// with its path, headers, text and parsed body in service.requests.
export function startService(answer) {
  const service = { requests: [] }
  const server = createServer((req, res) => {
    let text = ''
    req.on('data', (c) => (text += c))
    req.on('end', async () => {
      let body = null
      try {
        body = JSON.parse(text)
      } catch {}
      const request = { path: req.url, headers: req.headers, text, body }
      service.requests.push(request)
      const [status, value] = await answer(request)
      res.writeHead(status, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify(value))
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

// session() gives the current { app, page }; a test may start several.
export function pageTools(session) {
  const shots = process.env.QUILLORY_E2E_SHOTS
  // A wait that times out says what it waited for and what the application printed.
  const explained = (what, wait) =>
    wait.catch(async (e) => {
      const { app, page } = session()
      const shown = await page.evaluate(() => document.body.innerText).catch(() => '(page unreadable)')
      throw new Error(`${e.message} waiting for ${JSON.stringify(what)}\npage:\n${shown}\napplication:\n${app.output()}`)
    })
  return {
    explained,
    async shoot(name) {
      if (!shots) return
      mkdirSync(shots, { recursive: true })
      await session().page.screenshot({ path: join(shots, name) })
    },
    waitForHeader: (text) =>
      explained(text, session().page.waitForFunction((t) => document.querySelector('h1')?.textContent === t, STEP, text)),
    waitForText: (text) =>
      explained(text, session().page.waitForFunction((t) => document.body.innerText.includes(t), STEP, text)),
    // Polls a check on this side (files, the service's requests).
    async until(check, what) {
      const end = Date.now() + STEP.timeout
      while (!check()) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}\n${session().app.output()}`)
        await new Promise((r) => setTimeout(r, 50))
      }
    },
  }
}
