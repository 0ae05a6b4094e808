import { act, render, screen } from '@testing-library/react'
import type { ReactElement } from 'react'
import { MemoryRouter, Route, Routes, useLocation, useNavigate, type NavigateFunction } from 'react-router'
import { Toaster } from 'sonner'
import { PageStoreProvider, usePageStore, type PageState } from '../store'

let navigateTo: NavigateFunction = () => {}
let store: PageState | null = null

function Probe() {
  const location = useLocation()
  navigateTo = useNavigate()
  store = usePageStore()
  return <div data-testid="location" data-path={location.pathname + location.search} />
}

// One page at its route inside a router and the page store, with the toaster
// and a probe of the current location and store; other routes show a
// stand-in, so leaving the page unmounts it.
export function renderPage(route: string, page: ReactElement, at = route) {
  const view = render(
    <MemoryRouter initialEntries={[at]}>
      <PageStoreProvider>
        <Toaster />
        <Routes>
          <Route path={route} element={page} />
          <Route path="*" element={<p>elsewhere</p>} />
        </Routes>
        <Probe />
      </PageStoreProvider>
    </MemoryRouter>,
  )
  return view
}

export const currentPath = () => screen.getByTestId('location').getAttribute('data-path')
export const currentStore = () => store!
export const navigate = (to: string) => navigateTo(to)

// An answer that the test gives later, to control the order of arrival.
export function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// Lets the page's pending work (listener registrations, bridge answers) finish:
// with the fake bridge it all happens within one turn of the event loop.
export const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)))
