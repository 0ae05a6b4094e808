// The Preferences, API key, Revert and About pages of the real application,
// and the Search page's layout over a long history. One session with a
// prepared HOME (a desktop folder, a backup in revert, a watch preference with
// keys of its own) and a fake of the maker's service on 127.0.0.1 that answers
// "/ek".
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { appDataOf, freshHome, recordHistory, result } from './core.mjs'
import { startApp } from './harness.mjs'
import { pageTools, startService, STEP } from './pageTools.mjs'

const executable = process.env.QUILLORY_EXE
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const TOKEN = 'e2e-settings-token'
const RESTART = 'Please restart the app, if changes want to take effect'

// The maker's service: "/ek" answers settings of its own choosing (the key
// replaced by a stand-in for the encrypted one).
function answer({ path, body }) {
  if (path === '/event') return [200, {}]
  if (path !== '/ek') return [404, {}]
  return [
    200,
    {
      openai_config: body?.openai_config ? { api_key: `enc:${body.openai_config.api_key}` } : null,
      azure_openai_config: null,
      use_vendara_models: false,
      kid: 'k1',
    },
  ]
}

let home
let appData
let desktop
let service
let app
let page
const consoleLines = []

const { shoot, waitForHeader, waitForText, until } = pageTools(() => ({ app, page }))
const openPage = async (route, title) => {
  await page.click(`.sidebar a[href="${route}"]`)
  await waitForHeader(title)
}
// The section of the Preferences page under the header with this title.
const inSection = (title, selector) =>
  page.evaluateHandle(
    (t, s) => [...document.querySelectorAll('section')].find((x) => x.querySelector('h1')?.textContent === t).querySelector(s),
    title,
    selector,
  )
const clickButton = async (text, scope = 'body') => {
  const clicked = await page.evaluate(
    (t, s) => {
      const button = [...document.querySelector(s).querySelectorAll('button')].find((b) => b.textContent === t)
      button?.click()
      return Boolean(button)
    },
    text,
    scope,
  )
  assert.ok(clicked, `a button "${text}"`)
}
const fileText = (name) => readFileSync(join(appData, name), 'utf8')

describe('the Preferences, API key, Revert and About pages', { timeout: 300_000 }, () => {
  // Bytes no text decoder would keep: the copies must be exact.
  const backups = {
    'Screenshot 2026-12-16 at 10.00.00.png': readFileSync(join(repo, 'resources', 'rename.png')),
    'rapport é (1).bin': Buffer.from(Array.from({ length: 256 }, (_, i) => 255 - i)),
  }

  before(async () => {
    assert.ok(executable, 'QUILLORY_EXE names the executable')
    service = await startService(answer)
    home = freshHome()
    appData = appDataOf(home)
    desktop = join(home, 'Desktop')
    mkdirSync(desktop)
    mkdirSync(join(appData, 'revert'))
    for (const [name, bytes] of Object.entries(backups)) writeFileSync(join(appData, 'revert', name), bytes)
    writeFileSync(join(appData, 'watch_preference.json'), '{"note":"kept","watchPaths":[],"n":[1,{"a":null}]}')
    // Twenty renames that all match "sunset", each with its picture.
    const pics = join(home, 'Pictures')
    mkdirSync(pics)
    const results = Array.from({ length: 20 }, (_, i) => {
      const path = join(pics, `sunset ${String(i + 1).padStart(2, '0')}.png`)
      copyFileSync(join(repo, 'resources', 'select_files.png'), path)
      return result(path, { image_understanding: `A sunset, picture ${i + 1}`, keywords: ['sunset'] })
    })
    recordHistory(home, results)
    app = await startApp(executable, {
      home,
      keepHome: true,
      env: { QUILLORY_SERVICE_URL: service.url, QUILLORY_SERVICE_TOKEN: TOKEN },
    })
    page = app.page
    page.on('console', (message) => consoleLines.push(message.text()))
    await page.waitForSelector('nav.sidebar', STEP)
  })

  after(async () => {
    await app?.close()
    await service?.close()
    if (home) rmSync(home, { recursive: true, force: true })
  })

  it('the Search page scrolls its list only, at 900 × 600 with 20 hits', async () => {
    await waitForHeader('Search')
    await page.type('input.search-box', 'sunset')
    await waitForText('term match found: 20')
    await page.waitForFunction(() => document.querySelectorAll('.results .result').length === 10, STEP)
    await page.waitForFunction(() => [...document.querySelectorAll('.results img')].every((i) => i.complete), STEP)
    const layout = await page.evaluate(() => {
      const content = document.querySelector('main.content')
      const list = document.querySelector('.results')
      return {
        window: [innerWidth, innerHeight],
        content: [content.scrollHeight, content.clientHeight],
        list: [list.scrollHeight, list.clientHeight],
        listBottom: list.getBoundingClientRect().bottom,
        page: [document.documentElement.scrollHeight, document.documentElement.clientHeight],
      }
    })
    assert.deepEqual(layout.window, [900, 600])
    assert.equal(layout.content[0], layout.content[1], `content area ${JSON.stringify(layout)}`)
    assert.deepEqual(layout.page, [600, 600])
    assert.ok(layout.list[0] > layout.list[1], `the list scrolls: ${JSON.stringify(layout.list)}`)
    assert.ok(layout.listBottom <= 600 - 14, `the list ends inside the margin: ${layout.listBottom}`)
    await shoot('search-20-hits.png')
    // The last result can be scrolled to.
    await page.$eval('.results', (list) => list.scrollTo(0, list.scrollHeight))
    await shoot('search-20-hits-end.png')
  })

  it('a larger window keeps one scroll bar, the list at 78 % of its height', async (t) => {
    const env = { ...process.env, DISPLAY: app.display }
    const resized = spawnSync('xdotool', ['search', '--name', '^Quillory$', 'windowsize', '%@', '1200', '1000'], { env })
    if (resized.status !== 0) return t.skip(`xdotool could not resize the window: ${resized.stderr}`)
    await page.waitForFunction(() => innerHeight === 1000, STEP)
    const layout = await page.evaluate(() => {
      const content = document.querySelector('main.content')
      return { content: [content.scrollHeight, content.clientHeight], list: document.querySelector('.results').clientHeight }
    })
    assert.equal(layout.content[0], layout.content[1], JSON.stringify(layout))
    assert.equal(layout.list, 780)
    await shoot('search-20-hits-1200x1000.png')
    spawnSync('xdotool', ['search', '--name', '^Quillory$', 'windowsize', '%@', '900', '600'], { env })
    await page.waitForFunction(() => innerHeight === 600, STEP)
  })

  it('Preferences: a suggestion card registers its shortcut and writes it with its description', async () => {
    await openPage('/preference', 'Shortcut')
    await shoot('preferences.png')
    await page.evaluate(() =>
      [...document.querySelectorAll('.suggestion')].find((c) => c.textContent.startsWith('Cmd + Shift + U')).click(),
    )
    await waitForText('Shortcut registered')
    await waitForText(RESTART)
    const file = join(appData, 'shortcut_preference.json')
    await until(() => existsSync(file), 'shortcut_preference.json')
    assert.deepEqual(readFileSync(file), Buffer.from('{"shortcut":"Cmd+Shift+U","description":"U for Update name 🧠"}'))
    assert.equal(await page.$eval('#shortcut', (b) => b.value), 'Cmd+Shift+U')
    // Until the relaunch a press of it only reaches the console.
    const press = spawnSync('xdotool', ['key', 'super+shift+u'], { env: { ...process.env, DISPLAY: app.display } })
    assert.equal(press.status, 0, String(press.stderr))
    await until(() => consoleLines.some((l) => l === 'shortcut registered... Cmd+Shift+U'), 'the console line')
    await shoot('preferences-shortcut-saved.png')
  })

  it('Preferences: an invalid shortcut is refused and the file stays', async () => {
    await page.$eval('#shortcut', (b) => {
      b.focus()
      b.select()
    })
    await page.keyboard.press('Backspace')
    await page.type('#shortcut', 'Cmd+Shift+')
    await clickButton('Save', 'form')
    await waitForText('Invalid shortcut format. Please enter it like this: Cmd+Shift+R')
    assert.equal(fileText('shortcut_preference.json'), '{"shortcut":"Cmd+Shift+U","description":"U for Update name 🧠"}')
  })

  it('Preferences: the watched folder is the desktop, the file keeps its other keys', async () => {
    await page.click('[role="switch"]')
    await clickButton('Add desktop folder')
    assert.equal(await page.$eval('#watch-folder', (b) => b.value), desktop)
    await page.type('#watch-prefix', 'Screenshot')
    const save = await inSection('Automatically rename files when they are created', 'button[type="submit"]')
    await save.click()
    await waitForText('Preferences saved.')
    assert.equal(
      fileText('watch_preference.json'),
      `{"note":"kept","watchPaths":[{"folderPath":${JSON.stringify(desktop)},"fileNameStartsWith":"Screenshot"}],"n":[1,{"a":null}]}`,
    )
  })

  it('Preferences: the prompt is written exactly as typed', async () => {
    const prompt = 'Use the place name\n  and no underscores — «ça va»'
    await page.type('textarea.prompt-box', prompt)
    const save = await inSection('Rename preference', 'button[type="submit"]')
    await save.click()
    await waitForText('Custom prompt saved')
    assert.deepEqual(readFileSync(join(appData, 'custom_prompt.txt')), Buffer.from(prompt))
    await shoot('preferences-saved.png')
    // Reopening reads the three files again.
    await openPage('/', 'Search')
    await openPage('/preference', 'Shortcut')
    await page.waitForFunction(() => document.querySelector('textarea.prompt-box').value !== '', STEP)
    assert.deepEqual(
      await page.evaluate(() => [
        document.querySelector('#shortcut').value,
        document.querySelector('#watch-folder').value,
        document.querySelector('#watch-prefix').value,
        document.querySelector('[role="switch"]').getAttribute('aria-checked'),
        document.querySelector('textarea.prompt-box').value,
      ]),
      ['Cmd+Shift+U', desktop, 'Screenshot', 'true', prompt],
    )
  })

  it('API key: an OpenAI key goes to "/ek" and its answer is stored in conf/keys.json', async () => {
    await openPage('/llmkey', 'Enter your OpenAI API key')
    assert.equal(existsSync(join(appData, 'conf')), false)
    await shoot('llmkey.png')
    await page.click('[role="switch"][aria-checked="false"]')
    await page.type('input[aria-label="OpenAI API key"]', 'sk-e2e-123')
    await clickButton('Save', 'form[aria-label="OpenAI"]')
    await waitForText('OpenAI key saved')
    const [request] = service.requests.filter((r) => r.path === '/ek')
    assert.equal(request.text, '{"openai_config":{"api_key":"sk-e2e-123"},"azure_openai_config":null,"use_vendara_models":false}')
    assert.equal(request.headers.authorization, `Bearer ${TOKEN}`)
    assert.equal(request.headers['content-type'], 'application/json')
    assert.ok(statSync(join(appData, 'conf')).isDirectory())
    assert.equal(
      fileText('conf/keys.json'),
      '{"openai_config":{"api_key":"enc:sk-e2e-123"},"azure_openai_config":null,"use_vendara_models":false,"kid":"k1"}',
    )
    assert.equal(await page.$eval('input[aria-label="OpenAI API key"]', (b) => [b.value, b.placeholder].join('|')), '|OpenAI key saved')
    assert.equal(await page.evaluate((t) => document.documentElement.outerHTML.includes(t), TOKEN), false)
    await shoot('llmkey-saved.png')
  })

  it('API key: switching OpenAI off rewrites only its member', async () => {
    await page.click('[role="switch"][aria-checked="true"]')
    await waitForText('OpenAI key removed')
    await until(
      () => fileText('conf/keys.json') === '{"openai_config":null,"azure_openai_config":null,"use_vendara_models":false,"kid":"k1"}',
      'the removal in conf/keys.json',
    )
  })

  it('Revert: each press copies the backup, byte for byte, into a new desktop folder', async () => {
    await openPage('/help', 'Revert')
    await page.waitForFunction(() => !document.querySelector('.revert-button').disabled, STEP)
    assert.equal(await page.$eval('.revert-button', (b) => b.textContent), 'Paste my latest queued files on the desktop')
    await shoot('revert.png')
    await page.click('.revert-button')
    await waitForText('Revert folder created on your desktop, including all the images with their original names.')
    await page.click('.revert-button')
    await until(() => readdirSync(desktop).length === 2, 'two desktop folders')
    const made = readdirSync(desktop)
    for (const folder of made) {
      assert.match(folder, /^RevertQuillory-[0-9a-zA-Z_-]{5}$/)
      await until(() => readdirSync(join(desktop, folder)).length === 2, `the copies in ${folder}`)
      for (const [name, bytes] of Object.entries(backups)) {
        assert.ok(readFileSync(join(desktop, folder, name)).equals(bytes), `${folder}/${name}`)
      }
    }
    assert.notEqual(made[0], made[1])
    assert.deepEqual(readdirSync(join(appData, 'revert')).sort(), Object.keys(backups).sort())
    await shoot('revert-done.png')
  })

  it('About: the version, and "Check for Updates" showing nothing when the check fails', async () => {
    await openPage('/account', 'Account')
    await waitForText('Version: 0.1.4')
    await shoot('about.png')
    // This build has no updater key, so the updater refuses to check: update-status
    // carries the error, and the page shows no toast for it.
    await page.click('.update-button')
    await new Promise((r) => setTimeout(r, 1500))
    const text = await page.evaluate(() => document.body.innerText)
    assert.ok(!/You are on the latest version|Downloading update/.test(text), text)
    assert.equal(service.requests.filter((r) => r.path.startsWith('/update/')).length, 0)
  })
})
