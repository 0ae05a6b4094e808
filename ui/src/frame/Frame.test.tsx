import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { MemoryRouter, useLocation, useNavigate, type NavigateFunction } from 'react-router'
import { describe, expect, it } from 'vitest'
import { routes } from '../routes'
import { installFakeBridge } from '../test/fakeBridge'
import { PageStoreProvider, usePageStore } from '../store'
import { Frame, imagesAddedText } from './Frame'

let navigateTo: NavigateFunction = () => {}

function Probe() {
  const { pathname } = useLocation()
  navigateTo = useNavigate()
  const store = usePageStore()
  return (
    <div data-testid="probe" data-path={pathname} data-vendara={String(store.isSourceVendara)} />
  )
}

function renderFrame(at: string, vendara = false) {
  const fake = installFakeBridge({
    commands: { is_build_vendara: () => ({ ok: true, value: vendara }) },
  })
  const view = render(
    <MemoryRouter initialEntries={[at]}>
      <PageStoreProvider>
        <Frame routes={routes} />
        <Probe />
      </PageStoreProvider>
    </MemoryRouter>,
  )
  return { fake, view }
}

const startUpQuestions = (fake: ReturnType<typeof installFakeBridge>) =>
  fake.invoked.filter((c) => c.command === 'is_build_vendara').length

// The frame registers its listeners once the page is shown, through answers
// that all arrive within one turn of the event loop.
const listenersReady = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)))

const path = () => screen.getByTestId('probe').getAttribute('data-path')

describe('start-up step', () => {
  it('asks for the build and then shows the Search page whatever the route', async () => {
    for (const at of ['/queue', '/account', '/', '/nowhere']) {
      const { fake, view } = renderFrame(at)
      await screen.findByRole('heading', { level: 1, name: 'Search' })
      expect(path()).toBe('/')
      // The Search page's own commands follow the start-up step's one question.
      expect(fake.invoked[0].command).toBe('is_build_vendara')
      expect(startUpQuestions(fake)).toBe(1)
      expect(screen.queryByRole('status', { name: 'Loading' })).toBeNull()
      view.unmount()
    }
  })

  it('shows the loading indicator until the step has finished', async () => {
    let answer: ((v: string) => void) | null = null
    const fake = installFakeBridge()
    fake.bridge.invoke = (_c, _a, done) => {
      answer = done
    }
    render(
      <MemoryRouter initialEntries={['/queue']}>
        <PageStoreProvider>
          <Frame routes={routes} />
        </PageStoreProvider>
      </MemoryRouter>,
    )
    expect(screen.getByRole('status', { name: 'Loading' })).toBeTruthy()
    expect(screen.queryByRole('navigation')).toBeNull()
    await waitFor(() => expect(answer).not.toBeNull())
    expect(screen.getByRole('status', { name: 'Loading' })).toBeTruthy()
    await act(async () => answer!(JSON.stringify({ ok: true, value: false })))
    await screen.findByRole('heading', { level: 1, name: 'Search' })
  })

  it('records the marketplace build only when the answer is true', async () => {
    for (const vendara of [true, false]) {
      const { view } = renderFrame('/', vendara)
      await screen.findByRole('heading', { level: 1, name: 'Search' })
      expect(screen.getByTestId('probe').getAttribute('data-vendara')).toBe(String(vendara))
      view.unmount()
    }
  })

  it('still shows the pages when the build query is rejected', async () => {
    installFakeBridge()
    render(
      <MemoryRouter initialEntries={['/queue']}>
        <PageStoreProvider>
          <Frame routes={routes} />
        </PageStoreProvider>
      </MemoryRouter>,
    )
    await screen.findByRole('heading', { level: 1, name: 'Search' })
  })
})

describe('sidebar', () => {
  it('lists the entries in order and highlights the current one', async () => {
    renderFrame('/')
    await screen.findByRole('heading', { level: 1, name: 'Search' })
    const links = screen.getAllByRole('link')
    expect(links.map((l) => l.textContent)).toEqual([
      'Search', 'Queue', 'Preferences', 'Revert', 'API key', 'Help', 'About',
    ])
    expect(links.map((l) => l.getAttribute('href'))).toEqual([
      '/', '/queue', '/preference', '/help', '/llmkey', '/onboarding', '/account',
    ])
    expect(screen.getByRole('link', { current: 'page' }).textContent).toBe('Search')
  })

  it('navigates without reloading: the store, the toasts and the listeners stay', async () => {
    const { fake } = renderFrame('/')
    await screen.findByRole('heading', { level: 1, name: 'Search' })
    await listenersReady()
    await act(async () => fake.fireEvent('notification', 'kept across pages'))
    await screen.findByText('kept across pages')

    fireEvent.click(screen.getByRole('link', { name: 'Queue' }))
    await screen.findByRole('heading', { level: 1, name: 'Queue' })
    expect(path()).toBe('/queue')
    expect(screen.getByRole('link', { current: 'page' }).textContent).toBe('Queue')
    fireEvent.click(screen.getByRole('link', { name: 'Search' }))
    await screen.findByRole('heading', { level: 1, name: 'Search' })

    expect(screen.queryByRole('status', { name: 'Loading' })).toBeNull()
    expect(screen.getByText('kept across pages')).toBeTruthy()
    expect(startUpQuestions(fake)).toBe(1)
    await act(async () => fake.fireEvent('notification', 'still listening'))
    await screen.findByText('still listening')
  })

  it('each page shows its header', async () => {
    const headers: [string, string][] = [
      ['Preferences', 'Shortcut'],
      ['Revert', 'Revert'],
      ['API key', 'Enter your OpenAI API key'],
      ['Help', 'Easily rename your files with just a few clicks'],
      ['About', 'Account'],
    ]
    renderFrame('/')
    await screen.findByRole('heading', { level: 1, name: 'Search' })
    for (const [label, title] of headers) {
      fireEvent.click(screen.getByRole('link', { name: label }))
      await screen.findByRole('heading', { level: 1, name: title })
    }
  })
})

describe('frame listeners', () => {
  it('images-added: singular up to 1, plural above', () => {
    expect(imagesAddedText(0)).toBe('0 file added for renaming')
    expect(imagesAddedText(1)).toBe('1 file added for renaming')
    expect(imagesAddedText(2)).toBe('2 files added for renaming')
    expect(imagesAddedText(12)).toBe('12 files added for renaming')
  })

  it('shows a toast for images-added and for notification', async () => {
    const { fake } = renderFrame('/')
    await screen.findByRole('heading', { level: 1, name: 'Search' })
    await listenersReady()
    await act(async () => fake.fireEvent('images-added', 3))
    await screen.findByText('3 files added for renaming')
    await act(async () => fake.fireEvent('images-added', 1))
    await screen.findByText('1 file added for renaming')
    await act(async () => fake.fireEvent('notification', 'Renaming completed'))
    await screen.findByText('Renaming completed')
  })
})

describe('not-found page', () => {
  it('shows its texts and title for a route without a page', async () => {
    renderFrame('/')
    await screen.findByRole('heading', { level: 1, name: 'Search' })
    const before = document.title
    await act(async () => navigateTo('/stats'))
    await screen.findByText('This page could not be found.')
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('404')
    expect(document.title).toBe('404: This page could not be found.')
    expect(screen.getByRole('navigation')).toBeTruthy()
    await act(async () => navigateTo('/queue'))
    await screen.findByRole('heading', { level: 1, name: 'Queue' })
    expect(document.title).toBe(before)
  })
})

describe('drag strip', () => {
  it('moves the window on a left press', async () => {
    const { fake, view } = renderFrame('/')
    await screen.findByRole('heading', { level: 1, name: 'Search' })
    const strip = view.container.querySelector('[data-drag-region]')!
    fireEvent.mouseDown(strip, { button: 0 })
    fireEvent.mouseDown(strip, { button: 2 })
    await waitFor(() => expect(fake.moves()).toBe(1))
  })
})
