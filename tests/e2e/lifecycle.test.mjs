// How the real application ends, and what the next start finds. A video run
// whose ffmpeg is a slow fake (it records its pid, descriptors and environment,
// and starts a child of its own) is ended by SIGTERM, SIGINT and SIGKILL: no
// helper is left, the work folder goes (after SIGKILL, at the next start),
// queue.json is absent or valid JSON. Then 20-picture runs are killed at random
// moments, each followed by a start that must find every renamed file.
// QUILLORY_E2E_KILL_ROUNDS sets the rounds per kind (2 by default),
// QUILLORY_E2E_KILL_KINDS the kinds (SIGKILL,SIGTERM,SIGINT by default).
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import {
  chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync,
  rmSync, statfsSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, it } from 'node:test'
import { appDataOf, freshHome } from './core.mjs'
import { renameSelection, startAppWithService, startNamingService, waitUntil } from './harness.mjs'

const executable = process.env.QUILLORY_EXE
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const ROUNDS = Number(process.env.QUILLORY_E2E_KILL_ROUNDS ?? 2)
const STEP = 60_000
const FOUND_WITHIN = 15_000
let service

// What the fake ffmpeg does: writes what it sees as <pid>.json into the folder
// the test names, starts a child of its own, and takes its time.
const SLOW_FFMPEG = `#!/usr/bin/env python3
import json, os, subprocess, sys, time
fds = []
for name in os.listdir('/proc/self/fd'):
    try:
        os.readlink('/proc/self/fd/' + name)
        fds.append(int(name))
    except OSError:
        pass  # the listing's own descriptor, closed by now
child = subprocess.Popen(['sleep', '300'])
record = {'pid': os.getpid(), 'child': child.pid, 'pgid': os.getpgid(0), 'fds': sorted(fds),
          'env': sorted(os.environ)}
path = os.path.join(os.environ['QUILLORY_E2E_HELPERS'], '%d.json' % os.getpid())
with open(path + '.tmp', 'w') as f:
    json.dump(record, f)
os.rename(path + '.tmp', path)
time.sleep(300)
`

// The executable beside bundle folders of its own, whose ffmpeg is the slow fake.
function slowBundle() {
  const root = mkdtempSync(join(tmpdir(), 'quillory-bundle-'))
  const built = dirname(executable)
  try {
    linkSync(executable, join(root, 'quillory'))
  } catch {
    copyFileSync(executable, join(root, 'quillory'))
    chmodSync(join(root, 'quillory'), 0o755)
  }
  symlinkSync(join(built, 'resources'), join(root, 'resources'))
  symlinkSync(join(built, 'icons'), join(root, 'icons'))
  mkdirSync(join(root, 'binaries'))
  for (const name of ['ffprobe', 'whisper'])
    symlinkSync(join(built, 'binaries', name), join(root, 'binaries', name))
  writeFileSync(join(root, 'binaries', 'ffmpeg'), SLOW_FFMPEG, { mode: 0o755 })
  return root
}

function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return !stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')
  } catch {
    return false
  }
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null)
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode })
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })))
}

// Ends the application with a signal and gives how it exited; Xvfb goes too.
async function endWith(app, signal) {
  const done = exited(app.app)
  app.app.kill(signal)
  const how = await Promise.race([done, new Promise((r) => setTimeout(() => r(null), 20_000))])
  await app.close()
  return how
}

function queueState(appData) {
  const file = join(appData, 'queue.json')
  if (!existsSync(file)) return null
  return JSON.parse(readFileSync(file, 'utf8'))
}

const listing = (dir) => (existsSync(dir) ? readdirSync(dir) : [])

// What the earlier processes may not leave in the app data folder.
function leftovers(appData) {
  return [
    ...listing(join(appData, 'temp')).map((n) => `temp/${n}`),
    ...listing(appData).filter((n) => n.includes('.tmp-')),
    ...listing(join(appData, 'search_index')).filter((n) => n === '.rebuild' || n === '.refill')
      .map((n) => `search_index/${n}`),
    ...listing(join(appData, 'revert')).filter((n) => n.startsWith('.quillory-part-'))
      .map((n) => `revert/${n}`),
  ]
}

// startAppWithService, tried once more when the first try found no page: the
// DevTools list can name the page before puppeteer sees it.
async function start(exe, options) {
  try {
    return await startAppWithService(exe, service, options)
  } catch (error) {
    if (!String(error.message).includes("reading 'waitForSelector'")) throw error
    return startAppWithService(exe, service, options)
  }
}

const invoke = (page, name, args = {}) =>
  page.evaluate(
    (name, text) =>
      new Promise((resolve) =>
        window.__quillory_bridge.invoke(name, text, (answer) => resolve(JSON.parse(answer)))),
    name,
    JSON.stringify(args),
  )

describe('the end of the process', { timeout: 1_800_000 }, () => {
  let bundle
  let video

  before(async () => {
    assert.ok(executable, 'QUILLORY_EXE names the executable')
    bundle = slowBundle()
    video = join(bundle, 'MOV_0001.mov')
    const made = spawnSync('ffmpeg', [
      '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=2', '-f', 'lavfi', '-i',
      'sine=frequency=440:sample_rate=8000', '-t', '4', '-c:v', 'mpeg4', '-c:a', 'pcm_s16le', video,
    ])
    assert.equal(made.status, 0, String(made.stderr))
    service = await startNamingService((path, body) => {
      const full = /^FULL_(\d+)\.png$/.exec(body?.file_name ?? '')
      if (path === '/rename' && full)
        return { response: { file_name: body.file_name, new_file_name: `full${full[1]}`, keywords: ['fullkw'] } }
      const match = /^IMG_(\d+)_(\d+)\.png$/.exec(body?.file_name ?? '')
      if (path === '/rename' && match)
        return { response: { file_name: body.file_name, new_file_name: `lc${match[1]}x${match[2]}`,
          keywords: [`kw${match[1]}x${match[2]}`] } }
      return {}
    })
  })

  after(async () => {
    await service?.close()
    if (bundle) rmSync(bundle, { recursive: true, force: true })
  })

  for (const signal of ['SIGTERM', 'SIGINT', 'SIGKILL']) {
    it(`${signal} during a video run leaves no helper, no work folder and a valid queue`, async () => {
      const home = freshHome()
      const helpers = mkdtempSync(join(tmpdir(), 'quillory-helpers-'))
      const appData = appDataOf(home)
      const env = { QUILLORY_E2E_HELPERS: helpers }
      let stopClipboard
      let app = await start(join(bundle, 'quillory'), { home, keepHome: true, env })
      const seen = []
      try {
        mkdirSync(join(home, 'Videos'))
        copyFileSync(video, join(home, 'Videos', 'MOV_0001.mov'))
        stopClipboard = await renameSelection(app, [join(home, 'Videos', 'MOV_0001.mov')])
        await waitUntil(() => readdirSync(helpers).some((n) => n.endsWith('.json')), 'the slow ffmpeg', app, STEP)
        for (const name of readdirSync(helpers).filter((n) => n.endsWith('.json')))
          seen.push(JSON.parse(readFileSync(join(helpers, name), 'utf8')))
        assert.equal(listing(join(appData, 'temp')).length, 1, 'the run has its work folder')

        const how = await endWith(app, signal)
        stopClipboard()
        for (const helper of seen) {
          assert.deepEqual(helper.fds, [0, 1, 2], 'a helper has its three streams only')
          assert.ok(!helper.env.includes('QUILLORY_SERVICE_TOKEN'), 'a helper never sees the credential')
          assert.equal(helper.pgid, helper.pid, 'a helper leads its own process group')
        }
        await waitUntil(() => seen.every((h) => !alive(h.pid)), 'the helper gone', app, 10_000)
        if (signal === 'SIGKILL') {
          assert.equal(how?.signal, 'SIGKILL')
          // The death signal reaches the helper only; what it started goes by its id.
          for (const helper of seen) if (alive(helper.child)) process.kill(helper.child, 'SIGKILL')
        } else {
          assert.deepEqual(how, { code: 0, signal: null }, `exit of the application\n${app.output()}`)
          await waitUntil(() => seen.every((h) => !alive(h.child)), "the helper's own child gone", app, 10_000)
          assert.deepEqual(listing(join(appData, 'temp')), [], 'the work folder is removed at the end')
        }
        const queue = queueState(appData)
        if (queue) assert.ok(Array.isArray(queue))

        // The next start sweeps what a killed process left, and shows no run as running.
        app = await start(join(bundle, 'quillory'), { home, keepHome: true, env })
        await waitUntil(() => leftovers(appData).length === 0, 'the leftovers swept', app, FOUND_WITHIN)
        await waitUntil(() => !(queueState(appData) ?? []).some((e) => e.rename_in_progress),
          'no entry in progress', app, FOUND_WITHIN)
        assert.deepEqual(await endWith(app, 'SIGTERM'), { code: 0, signal: null })
      } finally {
        stopClipboard?.()
        await app?.close()
        for (const helper of seen) for (const pid of [helper.pid, helper.child]) if (alive(pid)) process.kill(pid, 'SIGKILL')
        rmSync(home, { recursive: true, force: true })
        rmSync(helpers, { recursive: true, force: true })
      }
    })
  }

  it(`a kill at a random moment of a 20-picture run loses nothing (${ROUNDS} rounds of each kind)`, async () => {
    const kinds = (process.env.QUILLORY_E2E_KILL_KINDS ?? 'SIGKILL,SIGTERM,SIGINT').split(',')
    const home = freshHome()
    const appData = appDataOf(home)
    const pics = join(home, 'Pictures')
    mkdirSync(pics)
    const original = join(repo, 'resources', 'rename.png')
    const size = statSync(original).size
    const figures = Object.fromEntries(kinds.map((k) => [k, {
      rounds: 0, badExits: 0, leftovers: 0, unrecorded: 0, notFound: 0, truncated: 0,
    }]))
    let app = await start(executable, { home, keepHome: true })
    let previous = null
    let renamedSoFar = 0
    let unrecordedSoFar = 0
    try {
      for (let round = 0; round < ROUNDS * kinds.length; ++round) {
        if (previous) await verify(app, previous)
        const kind = kinds[round % kinds.length]
        for (const name of readdirSync(pics)) rmSync(join(pics, name))
        const paths = []
        for (let n = 0; n < 20; ++n) {
          paths.push(join(pics, `IMG_${round}_${n}.png`))
          copyFileSync(original, paths.at(-1))
        }
        const stopClipboard = await renameSelection(app, paths)
        await new Promise((r) => setTimeout(r, Math.floor(Math.random() * 2500)))
        const how = await endWith(app, kind)
        stopClipboard()
        figures[kind].rounds += 1
        const expected = kind === 'SIGKILL' ? { code: null, signal: 'SIGKILL' } : { code: 0, signal: null }
        if (JSON.stringify(how) !== JSON.stringify(expected)) figures[kind].badExits += 1
        previous = { round, kind }
        app = await start(executable, { home, keepHome: true })
      }
      await verify(app, previous)
    } finally {
      await app?.close()
      console.log(`kill rounds: ${JSON.stringify(figures)}`)
      rmSync(home, { recursive: true, force: true })
    }
    for (const kind of kinds)
      assert.deepEqual(figures[kind], { ...figures[kind], badExits: 0, leftovers: 0, unrecorded: 0, notFound: 0, truncated: 0 })

    // In the start after a round: every file renamed on disk is in the history
    // (its rows match the renamed files so far) and found by search within 15 s;
    // revert holds whole copies; nothing is left.
    async function verify(app, { round, kind }) {
      const renamed = readdirSync(pics).filter((n) => n.startsWith(`lc${round}x`))
      const missing = async () => {
        const left = []
        for (const name of renamed) {
          const token = name.replace(/\.png$/, '')
          const answer = await invoke(app.page, 'search_index', { query: token })
          const hit = answer.ok && answer.value.results.some((r) => r.new_file_name_full_path === join(pics, name))
          if (!hit) left.push(name)
        }
        return left
      }
      const end = Date.now() + FOUND_WITHIN
      let left = await missing()
      while (left.length > 0 && Date.now() < end) {
        await new Promise((r) => setTimeout(r, 250))
        left = await missing()
      }
      figures[kind].notFound += left.length
      // Every picture is renamed once, so the history holds one row per renamed file.
      renamedSoFar += renamed.length
      const rows = await invoke(app.page, 'count_total_images_in_db')
      const recorded = rows.ok ? Number(rows.value) : 0
      figures[kind].unrecorded += Math.max(0, renamedSoFar - recorded - unrecordedSoFar)
      unrecordedSoFar = Math.max(unrecordedSoFar, renamedSoFar - recorded)
      for (const name of listing(join(appData, 'revert')))
        if (name.startsWith('.quillory-part-') || statSync(join(appData, 'revert', name)).size !== size)
          figures[kind].truncated += 1
      const end2 = Date.now() + FOUND_WITHIN
      while (leftovers(appData).length > 0 && Date.now() < end2) await new Promise((r) => setTimeout(r, 250))
      figures[kind].leftovers += leftovers(appData).length
      if (left.length > 0 || leftovers(appData).length > 0)
        console.log(`round ${round} (${kind}): not found ${left.join(', ')}; left ${leftovers(appData).join(', ')}\n${app.output()}`)
    }
  })
  it('a full app data disk leaves no truncated copy, says so, and is mended after space is freed', async (t) => {
    const home = freshHome()
    const appData = appDataOf(home)
    const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=16m', 'tmpfs', appData])
    if (mounted.status !== 0) {
      console.log(`full-disk test skipped: a tmpfs cannot be mounted here (${String(mounted.stderr).trim()})`)
      t.skip('no tmpfs')
      rmSync(home, { recursive: true, force: true })
      return
    }
    const pics = join(home, 'Pictures')
    mkdirSync(pics)
    const original = join(repo, 'resources', 'rename.png')
    const size = statSync(original).size
    const paths = []
    for (let n = 0; n < 10; ++n) {
      paths.push(join(pics, `FULL_${n}.png`))
      copyFileSync(original, paths.at(-1))
    }
    let app
    let stopClipboard
    try {
      app = await start(executable, { home, keepHome: true })
      // Everything but a few kilobytes goes to a filler file.
      const { bavail, bsize } = statfsSync(appData)
      writeFileSync(join(appData, 'filler'), Buffer.alloc(Math.max(0, bavail * bsize - 24 * 1024)))
      stopClipboard = await renameSelection(app, paths)
      const renamed = () => readdirSync(pics).filter((n) => n.startsWith('full')).length
      await waitUntil(() => renamed() === paths.length, 'the pictures renamed', app, STEP)
      await waitUntil(() => /not recorded|not rebuilt|not published|not kept/.test(app.output()),
        'a line on standard error', app, STEP)
      for (const name of listing(join(appData, 'revert'))) {
        assert.ok(!name.startsWith('.quillory-part-'), `partial copy ${name} left`)
        assert.equal(statSync(join(appData, 'revert', name)).size, size, `revert/${name} is whole`)
      }
      assert.deepEqual(await endWith(app, 'SIGTERM'), { code: 0, signal: null })
      stopClipboard()

      rmSync(join(appData, 'filler'))
      app = await start(executable, { home, keepHome: true })
      const agree = async () => {
        const rows = await invoke(app.page, 'count_total_images_in_db')
        const hits = await invoke(app.page, 'search_index', { query: 'fullkw' })
        return rows.ok && hits.ok && Number(rows.value) === hits.value.total_hits
      }
      const end = Date.now() + FOUND_WITHIN
      let agreed = await agree()
      while (!agreed && Date.now() < end) {
        await new Promise((r) => setTimeout(r, 250))
        agreed = await agree()
      }
      assert.ok(agreed, `history and index agree after space is freed\n${app.output()}`)
      assert.deepEqual(await endWith(app, 'SIGTERM'), { code: 0, signal: null })
    } finally {
      stopClipboard?.()
      await app?.close()
      spawnSync('umount', [appData])
      rmSync(home, { recursive: true, force: true })
    }
  })
})
