import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type Answer } from '../test/fakeBridge'
import { currentPath, navigate, renderPage, settle } from './pageTesting'
import { Search } from './Search'
import { USAGE_DELAY_MS } from './search/usageReporter'

const configDir = '/home/u/.local/share/quillory/'

const record = (name: string, extra: Record<string, unknown> = {}) => ({
  id: 1,
  old_file_name: `old ${name}`,
  new_file_name: name,
  ocr_texts: '',
  image_understanding: `a picture of ${name}`,
  keywords: '',
  new_file_name_full_path: `/home/u/Pictures/${name}`,
  created_at: '2026-12-16 11:00:00',
  ...extra,
})

const hit = (name: string, extra: Record<string, unknown> = {}) => ({
  new_file_name: name,
  old_file_name: 'Screenshot 1.png',
  ocr_texts: 'hello <b>w</b>orld',
  image_understanding: '',
  keywords: 'cat, <b>d</b>og',
  new_file_name_full_path: `/home/u/Pictures/${name.replace(/<\/?b>/g, '')}`,
  created_at: 'not a date',
  score: 1.5,
  ...extra,
})

type Handlers = Record<string, (args: Record<string, unknown>) => Answer>

function setUp(commands: Handlers = {}, request?: (args: Record<string, unknown>) => Answer) {
  return installFakeBridge({
    commands: {
      count_total_images_in_db: () => ({ ok: true, value: 3 }),
      get_recently_renamed_images: () => ({ ok: true, value: [record('recent.png')] }),
      search_index: (args) => ({
        ok: true,
        value: { results: [hit(`<b>${args.query}</b>.png`)], total_hits: 7 },
      }),
      is_build_vendara: () => ({ ok: true, value: false }),
      open_file_in_finder: () => ({ ok: true, value: null }),
      ...commands,
    },
    calls: {
      path_app_config_dir: () => ({ ok: true, value: configDir }),
      path_resolve_resource: (args) => ({ ok: true, value: `/opt/quillory/${args.path}` }),
    },
    request,
  })
}

const box = () => screen.getByPlaceholderText('Search...') as HTMLInputElement
const type = (text: string) => act(async () => void fireEvent.change(box(), { target: { value: text } }))
const names = () => screen.queryAllByText('Current file name:').map((l) => l.parentElement!.textContent)
const infoRow = () => screen.getByText(/^response time:/).parentElement!.textContent

afterEach(async () => {
  vi.useRealTimers()
  // A usage event still waiting outlives its page; let it go out to this case's
  // bridge rather than to the next case's.
  await new Promise((resolve) => setTimeout(resolve, USAGE_DELAY_MS + 50))
  vi.restoreAllMocks()
})

describe('opening the Search page', () => {
  it('counts, lists the recent renames and focuses the box', async () => {
    const fake = setUp()
    renderPage('/', <Search />)
    await screen.findByText('recent.png')
    expect(document.activeElement).toBe(box())
    expect(infoRow()).toBe('response time: term match found: 0 total indexed files: 3')
    expect(fake.invoked.map((c) => c.command).sort()).toEqual([
      'count_total_images_in_db',
      'get_recently_renamed_images',
    ])
    expect(fake.called.map((c) => c.args.path ?? c.name).sort()).toEqual([
      'path_app_config_dir',
      'resources/excel_placeholder.png',
      'resources/pdf_placeholder.png',
      'resources/word_placeholder.png',
    ])
    expect(currentPath()).toBe('/')
  })

  it('with an empty history shows the toast and moves to the Help page, each time', async () => {
    setUp({ count_total_images_in_db: () => ({ ok: true, value: 0 }) })
    renderPage('/', <Search />)
    await waitFor(() => expect(currentPath()).toBe('/onboarding'))
    await screen.findByText('No images were found. Please rename some images first.')
    act(() => navigate('/'))
    await waitFor(() => expect(currentPath()).toBe('/onboarding'))
  })

  it('a failing count shows 0 and stays', async () => {
    setUp({ count_total_images_in_db: () => ({ ok: false, error: 'db gone' }) })
    renderPage('/', <Search />)
    await screen.findByText('recent.png')
    expect(infoRow()).toContain('total indexed files: 0')
    expect(currentPath()).toBe('/')
    expect(screen.queryByText(/No images were found/)).toBeNull()
  })
})

describe('searching', () => {
  it('searches on every change and shows the answer with its time and hit count', async () => {
    const fake = setUp()
    renderPage('/', <Search />)
    await screen.findByText('recent.png')
    await type('c')
    await type('ca')
    await screen.findByText('ca')
    expect(fake.invoked.filter((c) => c.command === 'search_index').map((c) => c.args)).toEqual([
      { query: 'c' },
      { query: 'ca' },
    ])
    expect(infoRow()).toMatch(/^response time: \d+ ms.*term match found: 7 total indexed files: 3$/)
    expect(screen.queryByText('recent.png')).toBeNull()

    // Clearing the box brings the recent list back; the info row keeps the last search.
    const before = infoRow()
    await type('')
    await screen.findByText('recent.png')
    expect(infoRow()).toBe(before)
  })

  it('shows only the answer to the text now in the box, and a failing search changes nothing', async () => {
    const fake = setUp()
    // Searches and the recent list answer when the case says so.
    const pending = new Map<string, (answer: Answer) => void>()
    const direct = fake.bridge.invoke
    let recentCalls = 0
    const searched: string[] = []
    fake.bridge.invoke = (command, argsJson, done) => {
      const reply = (answer: Answer) => done(JSON.stringify(answer))
      if (command === 'search_index') {
        searched.push(JSON.parse(argsJson).query)
        return void pending.set(JSON.parse(argsJson).query, reply)
      }
      if (command === 'get_recently_renamed_images' && recentCalls++ > 0)
        return void pending.set(`recent ${recentCalls - 1}`, reply)
      direct(command, argsJson, done)
    }
    const answer = (q: string, hits = 1) =>
      act(async () => pending.get(q)!({ ok: true, value: { results: [hit(`${q}.png`)], total_hits: hits } }))
    const recent = (call: number, name: string) =>
      act(async () => pending.get(`recent ${call}`)!({ ok: true, value: [record(name)] }))
    renderPage('/', <Search />)
    await screen.findByText('recent.png')

    // A slow search for "in", then the box cleared: the hits that come last are dropped.
    await type('in')
    await type('')
    await recent(1, 'cleared.png')
    await answer('in', 9)
    expect(names()).toEqual(['Current file name: cleared.png'])
    expect(infoRow()).toContain('term match found: 0')

    // The recent list that answers after a newer search is dropped too.
    await type('b')
    await type('')
    await type('a')
    await answer('a', 2)
    await recent(2, 'late.png')
    await answer('b', 3)
    expect(names()).toEqual(['Current file name: a.png'])
    expect(infoRow()).toContain('term match found: 2')

    // Quick keystrokes answered in reverse: only the last text's answer shows.
    const word = 'invoice'
    for (let i = 1; i <= word.length; i++) await type(word.slice(0, i))
    for (let i = word.length; i >= 1; i--) await answer(word.slice(0, i), i)
    expect(names()).toEqual(['Current file name: invoice.png'])
    expect(infoRow()).toContain('term match found: 7')
    expect(searched.slice(-word.length)).toEqual([...word].map((_, i) => word.slice(0, i + 1)))

    await type('dog')
    await act(async () => pending.get('dog')!({ ok: false, error: 'index busy' }))
    expect(names()).toEqual(['Current file name: invoice.png'])
    expect(infoRow()).toContain('term match found: 7')
  })

  it('shows new results from the top of the list', async () => {
    setUp({
      search_index: (args) => ({
        ok: true,
        value: { results: [1, 2, 3].map((n) => hit(`${args.query} ${n}.png`)), total_hits: 3 },
      }),
    })
    renderPage('/', <Search />)
    await screen.findByText('recent.png')
    await type('cat')
    await screen.findByText('cat 1.png')
    const list = document.querySelector('ul.results') as HTMLUListElement
    list.scrollTop = 500
    expect(list.scrollTop).toBe(500)
    await type('dog')
    await screen.findByText('dog 1.png')
    expect((document.querySelector('ul.results') as HTMLUListElement).scrollTop).toBe(0)
  })

  it('a reload event replaces the hits with the recent list and counts again', async () => {
    let count = 3
    const fake = setUp({ count_total_images_in_db: () => ({ ok: true, value: count }) })
    renderPage('/', <Search />)
    await screen.findByText('recent.png')
    await type('cat')
    await screen.findByText('cat')
    count = 4
    await act(async () => fake.fireEvent('reload-search-page', null))
    await screen.findByText('recent.png')
    expect(box().value).toBe('cat')
    await waitFor(() => expect(infoRow()).toContain('total indexed files: 4'))
    // The usage event of "cat" may ask for the build in between.
    const commands = fake.invoked.map((c) => c.command).filter((c) => c !== 'is_build_vendara')
    expect(commands.slice(-2)).toEqual(['get_recently_renamed_images', 'count_total_images_in_db'])
  })

  it('stops listening for reloads once the page is left', async () => {
    const fake = setUp()
    renderPage('/', <Search />)
    await screen.findByText('recent.png')
    for (let visit = 0; visit < 3; visit++) {
      act(() => navigate('/queue'))
      await screen.findByText('elsewhere')
      act(() => navigate('/'))
      await screen.findByText('recent.png')
    }
    await settle()
    const before = fake.invoked.length
    await act(async () => fake.fireEvent('reload-search-page', null))
    expect(fake.invoked.slice(before).map((c) => c.command)).toEqual([
      'get_recently_renamed_images',
      'count_total_images_in_db',
    ])
    act(() => navigate('/queue'))
    await screen.findByText('elsewhere')
    await settle()
    const left = fake.invoked.length
    await act(async () => fake.fireEvent('reload-search-page', null))
    expect(fake.invoked.length).toBe(left)
  })
})

describe('a result row', () => {
  it('shows marks as bold and any other markup as text, with its five labelled lines', async () => {
    setUp({
      get_recently_renamed_images: () => ({
        ok: true,
        value: [record('<b>not</b> a mark <i>.png', { keywords: 'k1, k2', ocr_texts: 'TEXT' })],
      }),
      search_index: () => ({
        ok: true,
        value: { results: [hit('<b>c</b>at <script>x</script>.png', { ocr_texts: '' })], total_hits: 1 },
      }),
    })
    renderPage('/', <Search />)
    const recentName = await screen.findByText('<b>not</b> a mark <i>.png')
    expect(recentName.querySelector('b')).toBeNull()
    const recentRow = recentName.closest('li')!
    expect(within(recentRow).getByText('Keywords:').parentElement!.textContent).toBe('Keywords: k1, k2')
    expect(within(recentRow).getByText('OCR:').parentElement!.textContent).toBe('OCR: TEXT')

    await type('c')
    const bold = await screen.findByText('c', { selector: 'b' })
    const row = bold.closest('li')!
    const lines = [...row.querySelectorAll('.result-line')].map((l) => l.textContent)
    expect(lines).toEqual([
      'Current file name: cat <script>x</script>.png',
      'Old file name: Screenshot 1.png',
      'Image description: ',
      'OCR: None',
      'Keywords: cat, dog',
    ])
    expect(row.querySelector('script')).toBeNull()
    expect([...row.querySelectorAll('b')].map((b) => b.textContent)).toEqual(['c', 'd'])
    expect(within(row).getByText('Invalid date')).toBeTruthy()
  })

  it('reveals the file from the picture column and the name line, and shows its picture', async () => {
    const fake = setUp({
      get_recently_renamed_images: () => ({
        ok: true,
        value: [
          record('shot.png'),
          record('clip.mov'),
          record('Sheet.XLSX'),
          record('sheet.xlsx'),
        ],
      }),
    })
    renderPage('/', <Search />)
    await screen.findByText('shot.png')
    const pictures = () => screen.getAllByAltText('search-result').map((img) => img.getAttribute('src'))
    await waitFor(() =>
      expect(pictures()).toEqual([
        'asset://localhost/' + encodeURIComponent('/home/u/Pictures/shot.png'),
        'asset://localhost/' + encodeURIComponent(`${configDir}thumbnails/videos/clip.mov.jpg`),
        'asset://localhost/' + encodeURIComponent('/opt/quillory/resources/pdf_placeholder.png'),
        'asset://localhost/' + encodeURIComponent('/opt/quillory/resources/excel_placeholder.png'),
      ]),
    )
    fireEvent.click(screen.getAllByAltText('search-result')[1])
    fireEvent.click(screen.getByText('shot.png'))
    fireEvent.click(screen.getByText('old shot.png'))
    await waitFor(() =>
      expect(fake.invoked.filter((c) => c.command === 'open_file_in_finder').map((c) => c.args)).toEqual([
        { filePath: '/home/u/Pictures/clip.mov' },
        { filePath: '/home/u/Pictures/shot.png' },
      ]),
    )
  })
})

describe('the usage event', () => {
  // Types each query 100 ms after the previous one; the timers run on until
  // 300 ms after the last.
  async function searchQuickly(fake: ReturnType<typeof setUp>, queries: string[]) {
    renderPage('/', <Search />)
    await screen.findByText('recent.png')
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    for (const q of queries) {
      await type(q)
      await act(async () => void vi.advanceTimersByTime(100))
    }
    expect(fake.requested).toEqual([])
    await act(async () => void vi.advanceTimersByTime(200))
    vi.useRealTimers()
  }

  it('is sent once, 300 ms after the last of quick searches, for the last query', async () => {
    const fake = setUp({}, () => ({ ok: true, value: { status: 200, ok: true, data: null } }))
    await searchQuickly(fake, ['c', 'ca', 'ca😀'])
    await waitFor(() => expect(fake.requested.length).toBe(1))
    const [sent] = fake.requested
    expect(Object.keys(sent)).toEqual(['path', 'body', 'headers'])
    expect(sent.path).toBe('/event')
    expect(sent.headers).toEqual({ 'x-build-type': 'normal' })
    const body = sent.body as Record<string, unknown>
    expect(Object.keys(body)).toEqual(['event', 'src', 'rt', 'qcc'])
    expect(body).toMatchObject({ event: 'search', src: 7, qcc: 4 })
    expect(body.rt).toMatch(/^\d+ ms$/)
    expect(infoRow()).toContain(`response time: ${body.rt}`)
  })

  it('still waiting when the page is left, is sent 300 ms after the search all the same', async () => {
    const fake = setUp({}, () => ({ ok: true, value: { status: 200, ok: true, data: null } }))
    renderPage('/', <Search />)
    await screen.findByText('recent.png')
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await type('cat')
    await act(async () => void vi.advanceTimersByTime(100))
    await act(async () => void navigate('/queue'))
    expect(screen.getByText('elsewhere')).toBeTruthy()
    await act(async () => void vi.advanceTimersByTime(150))
    expect(fake.requested).toEqual([])
    await act(async () => void vi.advanceTimersByTime(50))
    vi.useRealTimers()
    await waitFor(() => expect(fake.requested.length).toBe(1))
    expect(fake.requested[0].body).toMatchObject({ event: 'search', src: 7, qcc: 3 })
  })

  it('is not sent in the marketplace build', async () => {
    const fake = setUp({ is_build_vendara: () => ({ ok: true, value: true }) })
    await searchQuickly(fake, ['x'])
    await waitFor(() =>
      expect(fake.invoked.filter((c) => c.command === 'is_build_vendara').length).toBe(1),
    )
    await act(async () => {})
    expect(fake.requested).toEqual([])
  })

  it('an empty box adds none; a failed post writes its two console lines and shows nothing', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const fake = setUp()
    await searchQuickly(fake, ['x', ''])
    await waitFor(() => expect(fake.requested.length).toBe(1))
    expect(fake.requested[0].body).toMatchObject({ qcc: 1 })
    await waitFor(() => expect(errors.mock.calls[errors.mock.calls.length - 1]).toEqual(['Error logging event']))
    expect(errors.mock.calls).toEqual([
      ['Failed to post event:', 'not allowed: request'],
      ['Error logging event'],
    ])
    expect(screen.queryByText(/not allowed/)).toBeNull()
  })
})
