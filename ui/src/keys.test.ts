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
      name: 'members the service adds are kept',
      exists: { ok: true, value: true },
      read: { ok: true, value: '{"openai_config":null,"azure_openai_config":{"api_key":"k","endpoint":"e"},"region":"eu"}' },
      expected: { openai_config: null, azure_openai_config: { api_key: 'k', endpoint: 'e' }, region: 'eu' },
      logs: false,
    },
    ...[
      ['a list', '[{"openai_config":null}]'],
      ['a text', '"keys"'],
      ['null', 'null'],
      ['a key that is a number', '{"openai_config":{"api_key":42}}'],
      ['a config that is a text', '{"openai_config":"sk-1"}'],
      ['an Azure config without endpoint', '{"azure_openai_config":{"api_key":"k"}}'],
      ['a flag that is a text', '{"use_vendara_models":"yes"}'],
    ].map(([name, text]) => ({
      name: `${name} is refused`,
      exists: { ok: true, value: true } as Answer,
      read: { ok: true, value: text } as Answer,
      expected: null,
      logs: true,
    })),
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
