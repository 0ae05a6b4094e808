import { fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type Answer } from '../test/fakeBridge'
import { APP_DIR, fakeFiles } from '../test/fakeFiles'
import { LlmKey } from './LlmKey'
import { currentStore, renderPage, settle } from './pageTesting'

const KEYS = `${APP_DIR}/conf/keys.json`
const CONF = `${APP_DIR}/conf`
const openAIStored = '{"openai_config":{"api_key":"enc-1"},"azure_openai_config":null,"use_vendara_models":false,"kid":7}'

// The service stores nothing itself: it answers with settings of its choosing.
const serviceAnswer = (body: Record<string, unknown>) => ({
  ...body,
  openai_config: body.openai_config ? { api_key: 'enc-openai' } : null,
  azure_openai_config: body.azure_openai_config ? { api_key: 'enc-azure', endpoint: 'enc-endpoint' } : null,
  kid: 3,
})

function setUp(
  files: Record<string, string | null> = {},
  request: (args: Record<string, unknown>) => Answer = (args) => ({
    ok: true,
    value: { status: 200, ok: true, data: serviceAnswer(args.body as Record<string, unknown>) },
  }),
) {
  const disk = fakeFiles(files)
  const fake = installFakeBridge({ calls: disk.calls, request })
  renderPage('/llmkey', <LlmKey />)
  return { fake, disk }
}

const form = (name: string) => screen.getByRole('form', { name })
const openAISwitch = () => screen.getByRole('switch', { name: 'Use OpenAI' })
const azureSwitch = () => screen.getByRole('switch', { name: 'Use Azure OpenAI' })
const isOn = (s: HTMLElement) => s.getAttribute('aria-checked') === 'true'
const openAIKey = () => screen.getByLabelText('OpenAI API key') as HTMLInputElement
const azureEndpoint = () => screen.getByLabelText('Azure API endpoint') as HTMLInputElement
const azureKey = () => screen.getByLabelText('Azure API key') as HTMLInputElement
const submit = (name: string) => fireEvent.click(within(form(name)).getByRole('button', { name: /Save/ }))

afterEach(() => vi.restoreAllMocks())

describe('opening the API key page', () => {
  it('with an OpenAI key stored: its switch on, box enabled, the note as placeholder', async () => {
    setUp({ [CONF]: null, [KEYS]: openAIStored })
    await waitFor(() => expect(isOn(openAISwitch())).toBe(true))
    expect(openAIKey().disabled).toBe(false)
    expect(openAIKey().placeholder).toBe('You already have an OpenAI key')
    expect(isOn(azureSwitch())).toBe(false)
    expect(azureKey().disabled).toBe(true)
    expect(azureEndpoint().placeholder).toBe('Enter your Azure API endpoint')
  })

  it('with Azure stored: both its notes', async () => {
    setUp({ [CONF]: null, [KEYS]: '{"openai_config":null,"azure_openai_config":{"api_key":"a","endpoint":"e"}}' })
    await waitFor(() => expect(isOn(azureSwitch())).toBe(true))
    expect(azureEndpoint().placeholder).toBe('You already have an Azure endpoint')
    expect(azureKey().placeholder).toBe('You already have an Azure key')
    expect(isOn(openAISwitch())).toBe(false)
    expect(openAIKey().placeholder).toBe('Enter your OpenAI API key')
  })
})

describe('saving a source', () => {
  it('a first OpenAI save creates conf and stores the answer as compact JSON', async () => {
    const { fake, disk } = setUp()
    await settle()
    fireEvent.click(openAISwitch())
    fireEvent.change(openAIKey(), { target: { value: 'sk-mine' } })
    submit('OpenAI')
    await screen.findByText('Saving OpenAI key')
    expect(within(form('OpenAI')).getByRole('button').textContent).toBe('Saving...')
    await screen.findByText('OpenAI key saved')
    expect(fake.requested).toEqual([
      { path: '/ek', body: { openai_config: { api_key: 'sk-mine' }, azure_openai_config: null, use_vendara_models: false } },
    ])
    expect(Object.keys(fake.requested[0].body as object)).toEqual(['openai_config', 'azure_openai_config', 'use_vendara_models'])
    expect(disk.isFolder(CONF)).toBe(true)
    expect(disk.read(KEYS)).toBe(
      '{"openai_config":{"api_key":"enc-openai"},"azure_openai_config":null,"use_vendara_models":false,"kid":3}',
    )
    expect(openAIKey().value).toBe('')
    expect(openAIKey().placeholder).toBe('OpenAI key saved')
    expect(within(form('OpenAI')).getByRole('button').textContent).toBe('Save')
    expect(currentStore().isUserApiKeyConfigurationSet).toBe(true)
    expect(currentStore().apiKeys).toEqual({
      openai_config: { api_key: 'sk-mine' },
      azure_openai_config: null,
      use_vendara_models: false,
    })
  })

  it('an Azure save replaces the stored file; conf exists already', async () => {
    const { fake, disk } = setUp({ [CONF]: null, [KEYS]: openAIStored })
    await waitFor(() => expect(isOn(openAISwitch())).toBe(true))
    fireEvent.click(azureSwitch())
    // One source at a time, on the page only: the file is as it was.
    expect(isOn(openAISwitch())).toBe(false)
    expect(openAIKey().disabled).toBe(true)
    expect(disk.writes).toEqual([])
    fireEvent.change(azureEndpoint(), { target: { value: 'https://me.openai.azure.com' } })
    fireEvent.change(azureKey(), { target: { value: 'az-key' } })
    submit('Azure OpenAI')
    await screen.findByText('Azure OpenAI key saved')
    expect(fake.requested[0].body).toEqual({
      openai_config: null,
      azure_openai_config: { api_key: 'az-key', endpoint: 'https://me.openai.azure.com' },
      use_vendara_models: false,
    })
    expect(disk.read(KEYS)).toBe(
      '{"openai_config":null,"azure_openai_config":{"api_key":"enc-azure","endpoint":"enc-endpoint"},"use_vendara_models":false,"kid":3}',
    )
    expect(azureEndpoint().placeholder).toBe('Azure endpoint saved')
    expect(azureKey().placeholder).toBe('Azure key saved')
    expect([azureEndpoint().value, azureKey().value]).toEqual(['', ''])
  })

  it('an answer outside 2xx shows the service text and leaves the file as it was', async () => {
    const { disk } = setUp({ [CONF]: null, [KEYS]: openAIStored }, () => ({
      ok: true,
      value: { status: 401, ok: false, data: { status: { error: 'Invalid OpenAI key' } } },
    }))
    await waitFor(() => expect(isOn(openAISwitch())).toBe(true))
    fireEvent.change(openAIKey(), { target: { value: 'sk-bad' } })
    submit('OpenAI')
    await screen.findByText('Invalid OpenAI key')
    expect(disk.read(KEYS)).toBe(openAIStored)
    expect(disk.writes).toEqual([])
    expect(within(form('OpenAI')).getByRole('button').textContent).toBe('Save')
    expect(openAIKey().value).toBe('sk-bad')
    expect(currentStore().isUserApiKeyConfigurationSet).toBe(false)
  })

  it.each([
    ['no answer', { ok: false, error: 'request failed: Connection refused' } as Answer],
    ['an answer that is not JSON', { ok: true, value: { status: 200, ok: true, data: null } } as Answer],
    ['settings of the wrong shape', { ok: true, value: { status: 200, ok: true, data: { openai_config: 'x' } } } as Answer],
  ])('with %s the steps stop: "Saving..." stays and nothing is written', async (_case, answer) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { disk } = setUp({}, () => answer)
    await settle()
    fireEvent.click(openAISwitch())
    fireEvent.change(openAIKey(), { target: { value: 'sk-1' } })
    submit('OpenAI')
    await waitFor(() => expect(errors).toHaveBeenCalled())
    await settle()
    expect(within(form('OpenAI')).getByRole('button').textContent).toBe('Saving...')
    expect(screen.getByText('Saving OpenAI key')).toBeTruthy()
    expect(disk.writes).toEqual([])
  })

  it('a failed folder or file write goes to the console; the success toast still shows', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const disk = fakeFiles()
    installFakeBridge({
      calls: {
        ...disk.calls,
        fs_create_dir: () => ({ ok: false, error: 'permission denied' }),
        fs_write_text: () => ({ ok: false, error: 'failed to write' }),
      },
      request: (args) => ({ ok: true, value: { status: 200, ok: true, data: args.body } }),
    })
    renderPage('/llmkey', <LlmKey />)
    await settle()
    fireEvent.click(openAISwitch())
    fireEvent.change(openAIKey(), { target: { value: 'sk-1' } })
    submit('OpenAI')
    await screen.findByText('OpenAI key saved')
    expect(errors.mock.calls).toEqual([
      ['Failed to create conf dir:', 'permission denied'],
      ['Failed to write keys:', 'failed to write'],
    ])
  })

  it('an Azure save with only the endpoint acts as the switch and sends nothing', async () => {
    const { fake } = setUp()
    await settle()
    fireEvent.click(openAISwitch())
    fireEvent.click(azureSwitch())
    expect(isOn(azureSwitch())).toBe(true)
    expect(isOn(openAISwitch())).toBe(false)
    fireEvent.change(azureEndpoint(), { target: { value: 'https://me.openai.azure.com' } })
    submit('Azure OpenAI')
    await screen.findByText('Azure OpenAI key removed')
    expect(isOn(azureSwitch())).toBe(false)
    expect(fake.requested).toEqual([])
  })
})

describe('a source whose switch is off', () => {
  it('has its button disabled and its form sends and stores nothing', async () => {
    const { fake, disk } = setUp()
    await settle()
    fireEvent.click(openAISwitch())
    fireEvent.change(openAIKey(), { target: { value: 'sk-typed' } })
    fireEvent.click(azureSwitch())
    expect(isOn(openAISwitch())).toBe(false)
    const button = within(form('OpenAI')).getByRole('button') as HTMLButtonElement
    expect(button.disabled).toBe(true)
    expect((within(form('Azure OpenAI')).getByRole('button') as HTMLButtonElement).disabled).toBe(false)
    // However the form is sent (Enter in a box, a script), nothing goes out.
    fireEvent.submit(form('OpenAI'))
    await settle()
    expect(fake.requested).toEqual([])
    expect(disk.writes).toEqual([])
    expect(screen.queryByText('OpenAI key saved')).toBeNull()
    expect(isOn(azureSwitch())).toBe(true)
  })
})

describe('removing a source', () => {
  it('switching OpenAI off rewrites only that member', async () => {
    const { disk } = setUp({ [CONF]: null, [KEYS]: openAIStored })
    await waitFor(() => expect(isOn(openAISwitch())).toBe(true))
    fireEvent.click(openAISwitch())
    await screen.findByText('OpenAI key removed')
    await waitFor(() => expect(disk.writes.length).toBe(1))
    expect(disk.read(KEYS)).toBe('{"openai_config":null,"azure_openai_config":null,"use_vendara_models":false,"kid":7}')
    expect(openAIKey().disabled).toBe(true)
    expect(openAIKey().placeholder).toBe('Enter your OpenAI API key')
    expect(currentStore().isUserApiKeyConfigurationSet).toBe(false)
    expect(currentStore().apiKeys).toEqual({ openai_config: null, azure_openai_config: null, use_vendara_models: false })
  })

  it('"Save" with an empty box while on removes it as the switch does', async () => {
    const { disk, fake } = setUp({
      [CONF]: null,
      [KEYS]: '{"azure_openai_config":{"api_key":"a","endpoint":"e"},"openai_config":null}',
    })
    await waitFor(() => expect(isOn(azureSwitch())).toBe(true))
    submit('Azure OpenAI')
    await screen.findByText('Azure OpenAI key removed')
    await waitFor(() => expect(disk.writes.length).toBe(1))
    expect(disk.read(KEYS)).toBe('{"azure_openai_config":null,"openai_config":null}')
    expect(azureEndpoint().placeholder).toBe('Enter your Azure API endpoint')
    expect(fake.requested).toEqual([])
  })

  it('without a stored file writes nothing and still shows the toast', async () => {
    const { disk } = setUp()
    await settle()
    fireEvent.click(openAISwitch())
    fireEvent.click(openAISwitch())
    await screen.findByText('OpenAI key removed')
    await settle()
    expect(disk.writes).toEqual([])
  })
})
