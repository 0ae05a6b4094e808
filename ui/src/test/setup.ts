import { cleanup } from '@testing-library/react'
import { afterEach } from 'vitest'
import { resetNativeBridge } from '../bridge/native'

afterEach(() => {
  cleanup()
  delete window.__quillory_bridge
  resetNativeBridge()
})
