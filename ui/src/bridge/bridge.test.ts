import { describe, expect, it, vi } from 'vitest'
import { installFakeBridge } from '../test/fakeBridge'
import { convertFileSrc, invoke } from './core'
import { emit, listen, once } from './event'
import { BaseDirectory, exists, readTextFile, writeTextFile } from './fs'
import { systemCall } from './native'
import { appConfigDir, httpRequest, register, unregisterAll } from './system'

describe('invoke', () => {
  it('resolves with the value or rejects with the error text', async () => {
    const fake = installFakeBridge({
      commands: {
        count_total_images_in_db: () => ({ ok: true, value: 7 }),
        search_index: (args) =>
          args.query ? { ok: true, value: { results: [], total_hits: 0 } } : { ok: false, error: 'bad' },
      },
    })
    // What a page could send only by going around the typed map.
    const untyped = invoke as (command: string, args?: object) => Promise<unknown>
    await expect(invoke('count_total_images_in_db')).resolves.toBe(7)
    await expect(invoke('search_index', { query: 'cat' })).resolves.toEqual({ results: [], total_hits: 0 })
    await expect(untyped('search_index', {})).rejects.toBe('bad')
    await expect(untyped('foo')).rejects.toBe('command foo not found')
    expect(fake.invoked).toEqual([
      { command: 'count_total_images_in_db', args: {} },
      { command: 'search_index', args: { query: 'cat' } },
      { command: 'search_index', args: {} },
      { command: 'foo', args: {} },
    ])
  })

  it('waits for the bridge when the page starts before it', async () => {
    const pending = invoke('count_total_images_in_db')
    installFakeBridge({ commands: { count_total_images_in_db: () => ({ ok: true, value: 2 }) } })
    window.dispatchEvent(new Event('quillory-bridge-ready'))
    await expect(pending).resolves.toBe(2)
  })
})

// Checked by the compiler (the build type-checks the tests): each command has
// its arguments and its answer.
export function typedCommands() {
  const answers = async () => {
    const count: number = await invoke('count_total_images_in_db')
    const hits: string[] = (await invoke('search_index', { query: 'x' })).results.map((h) => h.new_file_name)
    return { count, hits }
  }
  // @ts-expect-error no such command
  void invoke('foo')
  // @ts-expect-error the query is a text
  void invoke('search_index', { query: 1 })
  // @ts-expect-error filePath is required
  void invoke('open_file_in_finder')
  // @ts-expect-error the command takes no arguments
  void invoke('is_build_vendara', { query: 'x' })
  // @ts-expect-error a folder is answered as a text
  void systemCall('path_desktop_dir').then((dir: number) => dir)
  return answers
}

describe('events', () => {
  it('listen until stopped, once only once, emit through the native side', async () => {
    const fake = installFakeBridge()
    const seen: unknown[] = []
    const onceSeen: unknown[] = []
    const stop = await listen<number>('images-added', (e) => seen.push(e.payload))
    await once<number>('images-added', (e) => onceSeen.push(e.payload))
    fake.fireEvent('images-added', 1)
    fake.fireEvent('other', 9)
    await emit('images-added', 2)
    stop()
    fake.fireEvent('images-added', 3)
    expect(seen).toEqual([1, 2])
    expect(onceSeen).toEqual([1])
    expect(fake.emitted).toEqual([{ name: 'images-added', payload: 2 }])
  })

  it('tells the shell how many events it handled, once the page has had its turn', async () => {
    const fake = installFakeBridge()
    const seen: unknown[] = []
    await listen<number>('rename-selected-files', (e) => seen.push(e.payload))
    const connects = fake.eventsConnects()
    expect(connects).toBeGreaterThan(0)
    fake.fireEvent('rename-selected-files', 1)
    fake.fireEvent('notification', 'x')
    fake.fireEvent('rename-selected-files', 2)
    expect(seen).toEqual([1, 2])
    expect(fake.eventsHandled()).toBe(0)
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(fake.eventsHandled()).toBe(3)
    fake.fireEvent('other', null)
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(fake.eventsHandled()).toBe(4)
  })

  it('an event without payload arrives as null', async () => {
    const fake = installFakeBridge()
    const seen: unknown[] = []
    await listen('queue-cleared', (e) => seen.push(e.payload))
    fake.fireEvent('queue-cleared', null)
    expect(seen).toEqual([null])
  })
})

describe('system calls', () => {
  it('pass their arguments and base folder to the shell', async () => {
    const fake = installFakeBridge({
      calls: {
        fs_exists: () => ({ ok: true, value: true }),
        fs_read_text: () => ({ ok: true, value: '{}' }),
        fs_write_text: () => ({ ok: true, value: null }),
        path_app_config_dir: () => ({ ok: true, value: '/home/u/.local/share/q/' }),
      },
    })
    await expect(exists('conf/keys.json', { dir: BaseDirectory.AppConfig })).resolves.toBe(true)
    await expect(readTextFile('/abs/file')).resolves.toBe('{}')
    await writeTextFile('stop_queue.txt', 'stop', { dir: BaseDirectory.AppConfig })
    await expect(appConfigDir()).resolves.toBe('/home/u/.local/share/q/')
    await expect(exists('/etc/passwd')).resolves.toBe(true)
    expect(fake.called).toEqual([
      { name: 'fs_exists', args: { path: 'conf/keys.json', dir: 'AppConfig' } },
      { name: 'fs_read_text', args: { path: '/abs/file' } },
      { name: 'fs_write_text', args: { path: 'stop_queue.txt', contents: 'stop', dir: 'AppConfig' } },
      { name: 'path_app_config_dir', args: {} },
      { name: 'fs_exists', args: { path: '/etc/passwd' } },
    ])
  })

  it('a refused call rejects with the shell text', async () => {
    installFakeBridge()
    await expect(readTextFile('/etc/passwd')).rejects.toBe('not allowed: fs_read_text')
  })

  it('a registered shortcut calls its handler at each press of that accelerator', async () => {
    const fake = installFakeBridge({ calls: { shortcut_register: () => ({ ok: true, value: null }) } })
    const handler = vi.fn()
    await register('Cmd+Shift+R', handler)
    fake.pressShortcut('Cmd+I')
    fake.pressShortcut('Cmd+Shift+R')
    expect(handler).toHaveBeenCalledTimes(1)
    expect(handler).toHaveBeenCalledWith('Cmd+Shift+R')
  })

  it('a shortcut saved again and again still calls one handler per press', async () => {
    const fake = installFakeBridge({
      calls: {
        shortcut_register: () => ({ ok: true, value: null }),
        shortcut_unregister_all: () => ({ ok: true, value: null }),
      },
    })
    const first = vi.fn()
    const last = vi.fn()
    for (let save = 0; save < 4; save++) await register('Cmd+I', first)
    await unregisterAll()
    await register('Cmd+I', last)
    await register('Cmd+I', last)
    fake.pressShortcut('Cmd+I')
    expect(first).not.toHaveBeenCalled()
    expect(last).toHaveBeenCalledTimes(1)
  })

  it('an HTTP request outside the scope rejects', async () => {
    installFakeBridge()
    await expect(httpRequest({ path: '//elsewhere.example/x', body: {} })).rejects.toBe(
      'not allowed: request',
    )
  })

  it('an HTTP answer reaches the request that asked for it', async () => {
    const fake = installFakeBridge({
      request: (args) => ({ ok: true, value: { status: 200, ok: true, data: { echo: args.body } } }),
    })
    const [a, b] = await Promise.all([
      httpRequest({ path: '/event', body: { n: 1 } }),
      httpRequest({ path: '/ek', body: { n: 2 }, headers: { 'x-build-type': 'normal' } }),
    ])
    expect(a.data).toEqual({ echo: { n: 1 } })
    expect(b.data).toEqual({ echo: { n: 2 } })
    expect(fake.requested).toEqual([
      { path: '/event', body: { n: 1 } },
      { path: '/ek', body: { n: 2 }, headers: { 'x-build-type': 'normal' } },
    ])
  })

  it('local paths become asset addresses', () => {
    expect(convertFileSrc('/home/u/Desktop/a b#1.png')).toBe(
      'asset://localhost/%2Fhome%2Fu%2FDesktop%2Fa%20b%231.png',
    )
  })
})
