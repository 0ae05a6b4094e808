import { defineConfig } from 'vitest/config'
import react from '@vitejs/plugin-react'

// The web engine of the shell is Chromium 102; the output must run there and
// must not need inline scripts (the pages' policy forbids them).
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    target: 'chrome100',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // The style sheets as text for the tests that read their colours.
    css: { include: [/\.css\?raw$/] },
    // Generous for a machine busy with builds; a passing case takes milliseconds.
    testTimeout: 30_000,
    env: { VITE_QUILLORY_WEBSITE_URL: 'https://quillory.com' },
  },
})
