import { cleanup, configure } from '@testing-library/react'
import { toast } from 'sonner'
import { afterEach } from 'vitest'
import { resetNativeBridge } from '../bridge/native'

// Waits for the page's answers; the default second is short on a busy machine.
configure({ asyncUtilTimeout: 5000 })

afterEach(() => {
  cleanup()
  // Sonner replays toasts still active to the next test's toaster.
  toast.dismiss()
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
