import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { Profiler } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type Answer } from '../test/fakeBridge'
import { currentPath, navigate, renderPage, settle } from './pageTesting'
import { Queue, ROWS_PER_TURN } from './Queue'

// Counts the rows rendered, through the status marks each row renders once.
const marksRendered = vi.hoisted(() => ({ count: 0 }))
vi.mock('./queue/StatusMarks', async (load) => {
  const real = await load<typeof import('./queue/StatusMarks')>()
  return {
    StatusMarks: (props: Parameters<typeof real.StatusMarks>[0]) => {
      marksRendered.count++
      return real.StatusMarks(props)
    },
  }
})
import { parseQueue, queueTitle, stepTowards, type QueueEntry } from './queue/queueView'

const entry = (name: string, extra: Partial<QueueEntry> = {}): QueueEntry => ({
  file_name: `/home/u/Desktop/${name}`,
  new_file_name: 'Yet to be renamed',
  rename_in_progress: null,
  success: null,
  error: null,
  progress: null,
  ...extra,
})
const done = (name: string) =>
  entry(name, { new_file_name: `/home/u/Desktop/renamed ${name}`, success: true })

function setUp(queueFile: Answer = { ok: false, error: 'No such file or directory' }) {
  return installFakeBridge({
    calls: {
      fs_read_text: () => queueFile,
      fs_write_text: () => ({ ok: true, value: null }),
    },
  })
}

const title = () => screen.getByRole('heading', { level: 1 }).textContent
const rows = () => [...document.querySelectorAll('.queue-row')]
const marks = (row: Element) => [...row.querySelectorAll('[role="img"]')].map((m) => m.getAttribute('aria-label'))
const texts = (row: Element) => [...row.querySelectorAll('.queue-text > div')].map((d) => d.textContent)

describe('queue title', () => {
  it.each([
    [[], 'Queue'],
    [[entry('a')], '0/1 completed'],
    [[done('a'), entry('b'), done('c'), entry('d', { success: false }), entry('e')], '2/5 completed'],
    [[done('a'), done('b')], '2/2 completed'],
  ])('%j gives %s', (entries, expected) => {
    expect(queueTitle(entries as QueueEntry[])).toBe(expected)
  })

  it.each([
    ['grows by the limit', ['a', 'b', 'c', 'd', 'e'], ['a', 'b'], ['a', 'b', 'c', 'd']],
    ['changes in place by the limit', ['x', 'y', 'z'], ['a', 'b', 'c'], ['x', 'y', 'c']],
    ['changes before it grows', ['a', 'y', 'c', 'd'], ['a', 'b', 'c'], ['a', 'y', 'c', 'd']],
    ['drops rows past the end', ['a'], ['a', 'b', 'c'], ['a']],
    ['empties', [], ['a', 'b'], []],
  ])('a step of two rows %s', (_case, queue, rows, expected) => {
    const step = stepTowards(rows.map((n) => entry(n)), queue.map((n) => entry(n)), 2)
    expect(step.map((e) => e.file_name)).toEqual(expected.map((n) => `/home/u/Desktop/${n}`))
  })

  it('a step keeps the rows whose entries show the same, and the very rows once they show the queue', () => {
    const rows = [entry('a'), entry('b')]
    const queue = [{ ...rows[0] }, entry('b', { progress: '50%' })]
    const step = stepTowards(rows, queue, 2)
    expect(step[0]).toBe(rows[0])
    expect(step[1]).toBe(queue[1])
    expect(stepTowards(step, queue, 2)).toBe(step)
  })

  it.each(['', 'not json', '{"file_name":"x"}', '[1,2]', 'null'])('queue.json %j is ignored', (text) => {
    expect(parseQueue(text)).toBeNull()
  })
})

describe('the Queue page', () => {
  it('opens with queue.json: its entries, the title and "Stop Queue"', async () => {
    const queue = [
      done('a.png'),
      entry('b.png', { rename_in_progress: true, new_file_name: '', error: '' }),
      entry('c.png', { success: false, new_file_name: '', error: 'Service said no' }),
      entry('d.mov', { rename_in_progress: true, progress: 'Transcribing 40%' }),
      entry('e.png'),
      entry('f.png', { rename_in_progress: true, success: true, error: 'late' }),
    ]
    const fake = setUp({ ok: true, value: JSON.stringify(queue) })
    renderPage('/queue', <Queue />)
    await waitFor(() => expect(title()).toBe('2/6 completed'))
    expect(fake.called[0]).toEqual({ name: 'fs_read_text', args: { path: 'queue.json', dir: 'AppConfig' } })
    expect(screen.getByRole('button').textContent).toBe('Stop Queue')
    expect(screen.getByText('Current queue of files being renamed.')).toBeTruthy()
    expect(rows().map(marks)).toEqual([
      ['succeeded'],
      ['in progress'],
      ['failed'],
      ['in progress'],
      ['waiting'],
      ['in progress', 'succeeded', 'failed'],
    ])
    expect(rows().map(texts)).toEqual([
      ['New file name: /home/u/Desktop/renamed a.png', 'Old file name: /home/u/Desktop/a.png '],
      ['New file name: ', 'Old file name: /home/u/Desktop/b.png '],
      ['New file name: Service said no', 'Old file name: /home/u/Desktop/c.png '],
      ['New file name: Yet to be renamed', 'Old file name: /home/u/Desktop/d.mov ', 'Progress: Transcribing 40%'],
      ['New file name: Yet to be renamed', 'Old file name: /home/u/Desktop/e.png '],
      ['New file name: Yet to be renamed', 'Old file name: /home/u/Desktop/f.png '],
    ])
  })

  it.each([
    ['missing', { ok: false, error: 'No such file or directory' } as Answer],
    ['empty', { ok: true, value: '' } as Answer],
    ['not JSON', { ok: true, value: '[{"file_name":' } as Answer],
  ])('with queue.json %s shows the empty line and the title "Queue"', async (_case, answer) => {
    setUp(answer)
    renderPage('/queue', <Queue />)
    await screen.findByText(
      'If you have just added files, please wait a few seconds, as the queue might be empty.',
    )
    expect(title()).toBe('Queue')
    expect(screen.queryByRole('button')).toBeNull()
  })

  it('follows the run: the button turns to "Go to the Search page" once every entry succeeded', async () => {
    const fake = setUp({ ok: true, value: JSON.stringify([entry('a.png'), entry('b.png')]) })
    renderPage('/queue', <Queue />)
    await waitFor(() => expect(title()).toBe('0/2 completed'))
    await settle()
    await act(async () => fake.fireEvent('rename-selected-files', [done('a.png'), entry('b.png')]))
    expect(title()).toBe('1/2 completed')
    expect(screen.getByRole('button').textContent).toBe('Stop Queue')
    await act(async () => fake.fireEvent('rename-selected-files', [done('a.png'), done('b.png')]))
    expect(title()).toBe('2/2 completed')
    fireEvent.click(screen.getByRole('button', { name: 'Go to the Search page' }))
    await waitFor(() => expect(currentPath()).toBe('/'))
  })

  it('renders a large queue again only where an entry changed', async () => {
    const fake = setUp()
    renderPage('/queue', <Queue />)
    await settle()
    const queue = Array.from({ length: 300 }, (_, i) => entry(`p${i}.png`))
    await act(async () => fake.fireEvent('rename-selected-files', queue))
    await waitFor(() => expect(rows().length).toBe(300))
    marksRendered.count = 0
    const changed = queue.map((e, i) => (i === 150 ? { ...e, rename_in_progress: true } : { ...e }))
    await act(async () => fake.fireEvent('rename-selected-files', changed))
    expect(marksRendered.count).toBe(1)
    expect(marks(rows()[150])).toEqual(['in progress'])
    expect(title()).toBe('0/300 completed')
  })

  it('brings in a long queue, and another in its place, a part per commit', async () => {
    const fake = setUp()
    // The rows each commit of the page rendered, however the turns fall.
    const perCommit: number[] = []
    const committed = () => {
      perCommit.push(marksRendered.count)
      marksRendered.count = 0
    }
    renderPage(
      '/queue',
      <Profiler id="queue" onRender={committed}>
        <Queue />
      </Profiler>,
    )
    await settle()
    const oldNames = () => rows().map((row) => texts(row)[1])
    const follow = async (queue: QueueEntry[]) => {
      perCommit.length = 0
      marksRendered.count = 0
      await act(async () => fake.fireEvent('rename-selected-files', queue))
      const expected = queue.map((e) => `Old file name: ${e.file_name} `)
      await waitFor(() => expect(oldNames()).toEqual(expected), { timeout: 20_000 })
      expect(Math.max(...perCommit)).toBeLessThanOrEqual(ROWS_PER_TURN)
      expect(perCommit.filter((count) => count > 0).length).toBeGreaterThanOrEqual(queue.length / ROWS_PER_TURN)
    }
    await follow(Array.from({ length: 400 }, (_, i) => entry(`p${i}.png`)))
    expect(title()).toBe('0/400 completed')
    await follow(Array.from({ length: 250 }, (_, i) => done(`q${i}.png`)))
    expect(rows().map(marks).every((m) => m.join() === 'succeeded')).toBe(true)
    expect(title()).toBe('250/250 completed')
  })

  it('stops the queue: a toast, then "stop" in stop_queue.txt; the cleared queue empties the page', async () => {
    const fake = setUp({ ok: true, value: JSON.stringify([done('a.png'), entry('b.png')]) })
    renderPage('/queue', <Queue />)
    fireEvent.click(await screen.findByRole('button', { name: 'Stop Queue' }))
    await screen.findByText('Stopping rename process...')
    await waitFor(() =>
      expect(fake.called[fake.called.length - 1]).toEqual({
        name: 'fs_write_text',
        args: { path: 'stop_queue.txt', contents: 'stop', dir: 'AppConfig' },
      }),
    )
    await act(async () => {
      fake.fireEvent('rename-selected-files', [])
      fake.fireEvent('queue-cleared', null)
    })
    await screen.findByText('Queue cleared.')
    expect(title()).toBe('Queue')
    expect(screen.queryByRole('button')).toBeNull()
  })

  it('keeps exactly one listener of each event after any number of visits', async () => {
    const fake = setUp()
    renderPage('/queue', <Queue />)
    await screen.findByText(/If you have just added files/)
    for (const to of ['/queue?onboarding=true', '/', '/queue', '/queue?onboarding=true', '/', '/queue']) {
      act(() => navigate(to))
      await waitFor(() => expect(currentPath()).toBe(to))
    }
    await settle()
    await act(async () => fake.fireEvent('queue-cleared', null))
    await screen.findByText('Queue cleared.')
    expect(screen.getAllByText('Queue cleared.').length).toBe(1)
    // Each opening read the file again.
    expect(fake.called.filter((c) => c.name === 'fs_read_text').length).toBe(5)

    act(() => navigate('/'))
    await screen.findByText('elsewhere')
    await settle()
    await act(async () => fake.fireEvent('queue-cleared', null))
    await act(async () => fake.fireEvent('rename-selected-files', [entry('z.png')]))
    expect(screen.getAllByText('Queue cleared.').length).toBe(1)
  })
})
