// Starts Xvfb and the real application with a fresh HOME and a DevTools port
// on 127.0.0.1, connects puppeteer-core, and stops everything by pid.
import { spawn, spawnSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer as createHttpServer } from 'node:http'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import puppeteer from 'puppeteer-core'

const START_TIMEOUT_MS = 60_000

function startXvfb() {
  return new Promise((resolve, reject) => {
    // -displayfd 1: the server picks a free display and prints it when ready.
    const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    })
    let out = ''
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), START_TIMEOUT_MS)
    xvfb.stdout.on('data', (chunk) => {
      out += chunk
      const line = out.split('\n')[0]
      if (out.includes('\n') && line) {
        clearTimeout(timer)
        resolve({ process: xvfb, display: `:${line.trim()}` })
      }
    })
    xvfb.on('error', reject)
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)))
  })
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

async function waitForDevTools(port, app) {
  const deadline = Date.now() + START_TIMEOUT_MS
  while (Date.now() < deadline) {
    if (app.exitCode !== null) throw new Error(`the application exited with ${app.exitCode}`)
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json/list`)
      const targets = await res.json()
      if (targets.some((t) => t.type === 'page' && t.url.startsWith('quillory://'))) return
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error('the DevTools port did not open')
}

function stop(child) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve()
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
    child.once('exit', () => {
      clearTimeout(timer)
      resolve()
    })
    child.kill('SIGTERM')
  })
}

// options.home: a HOME prepared by the test (removed at close like a fresh one,
// unless options.keepHome); options.env: further environment of the application;
// options.cwd: its working folder.
export async function startApp(executable, options = {}) {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'quillory-e2e-'))
  const xvfb = await startXvfb()
  const port = await freePort()
  const env = { ...process.env }
  delete env.XDG_DATA_HOME
  delete env.DBUS_SESSION_BUS_ADDRESS
  Object.assign(env, {
    HOME: home,
    DISPLAY: xvfb.display,
    QT_QPA_PLATFORM: 'xcb',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    ...options.env,
  })
  const app = spawn(executable, [], { env, cwd: options.cwd, stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  app.stdout.on('data', (c) => (output += c))
  app.stderr.on('data', (c) => (output += c))
  const shutdown = async () => {
    await stop(app)
    await stop(xvfb.process)
    if (!options.keepHome) rmSync(home, { recursive: true, force: true })
  }
  try {
    await waitForDevTools(port, app)
    const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null })
    const pages = await browser.pages()
    const page = pages.find((p) => p.url().startsWith('quillory://'))
    return {
      home,
      display: xvfb.display,
      app,
      browser,
      page,
      output: () => output,
      async close() {
        browser.disconnect()
        await shutdown()
      },
    }
  } catch (error) {
    await shutdown()
    throw new Error(`${error.message}\n${output}`)
  }
}

// The file manager's copy of paths (file addresses on the clipboard, served while
// xclip runs) and a press of the global shortcut. Gives the stop of xclip.
export async function renameSelection(app, paths) {
  const env = { ...process.env, DISPLAY: app.display }
  const xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'text/uri-list', '-i'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  })
  xclip.stdin.end(paths.map((p) => `file://${encodeURI(p)}`).join('\n') + '\n')
  await new Promise((r) => setTimeout(r, 300))
  const press = spawnSync('xdotool', ['key', 'super+i'], { env, timeout: 10_000 })
  if (press.status !== 0) {
    xclip.kill('SIGTERM')
    throw new Error(`xdotool failed: ${press.stderr}`)
  }
  return () => xclip.kill('SIGTERM')
}

// A fake naming service on 127.0.0.1: keeps every request as { path, headers, body } and
// answers it with the JSON of answer(path, body).
export function startNamingService(answer) {
  const requests = []
  const server = createHttpServer((req, res) => {
    let text = ''
    req.on('data', (c) => (text += c))
    req.on('end', () => {
      let body = null
      try {
        body = JSON.parse(text)
      } catch {}
      requests.push({ path: req.url, headers: req.headers, body })
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify(answer(req.url, body)))
    })
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () => new Promise((r) => server.close(r)),
      })
    })
  })
}

// startApp against the fake naming service, with a token, once the pages show their sidebar.
export async function startAppWithService(executable, service, options = {}) {
  const app = await startApp(executable, {
    ...options,
    env: { QUILLORY_SERVICE_URL: service.url, QUILLORY_SERVICE_TOKEN: 'e2e-token', ...options.env },
  })
  try {
    await app.page.waitForSelector('nav.sidebar', { timeout: START_TIMEOUT_MS })
  } catch (error) {
    await app.close()
    throw new Error(`${error.message}\napplication:\n${app.output()}`)
  }
  return app
}

// Polls check until it holds; after timeoutMs fails with what and the application's output.
export async function waitUntil(check, what, app, timeoutMs) {
  const end = Date.now() + timeoutMs
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}\napplication:\n${app.output()}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}
