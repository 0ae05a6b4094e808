import { cleanup } from '@testing-library/react'
import { afterEach } from 'vitest'
import { resetNativeBridge } from '../bridge/native'

afterEach(() => {
  cleanup()
  delete window.__quillory_bridge
  resetNativeBridge()
})

// jsdom has no matchMedia; the toaster asks it about the colour scheme.
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: query.includes('dark'),
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList
}
