import { describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type Answer } from './test/fakeBridge'
import { readKeys } from './keys'

describe('readKeys', () => {
  const cases: { name: string; exists: Answer; read?: Answer; expected: unknown; logs: boolean }[] = [
    { name: 'missing file', exists: { ok: true, value: false }, expected: null, logs: false },
    {
      name: 'valid file',
      exists: { ok: true, value: true },
      read: { ok: true, value: '{"openai_config":{"api_key":"k"},"use_vendara_models":false}' },
      expected: { openai_config: { api_key: 'k' }, use_vendara_models: false },
      logs: false,
    },
    {
      name: 'not JSON',
      exists: { ok: true, value: true },
      read: { ok: true, value: '{oops' },
      expected: null,
      logs: true,
    },
    {
      name: 'unreadable',
      exists: { ok: true, value: true },
      read: { ok: false, error: 'failed to read' },
      expected: null,
      logs: true,
    },
    { name: 'exists fails', exists: { ok: false, error: 'not allowed' }, expected: null, logs: true },
  ]
  for (const c of cases) {
    it(c.name, async () => {
      const fake = installFakeBridge({
        calls: {
          fs_exists: () => c.exists,
          fs_read_text: () => c.read ?? { ok: false, error: 'unexpected read' },
        },
      })
      const log = vi.spyOn(console, 'error').mockImplementation(() => {})
      await expect(readKeys()).resolves.toEqual(c.expected)
      expect(log.mock.calls.length > 0).toBe(c.logs)
      log.mockRestore()
      expect(fake.called[0]).toEqual({ name: 'fs_exists', args: { path: 'conf/keys.json', dir: 'AppConfig' } })
    })
  }
})
