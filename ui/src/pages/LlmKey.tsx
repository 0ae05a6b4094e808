import { useEffect, useState, type FormEvent } from 'react'
import { PageHeader } from '../frame/PageHeader'
import { Switch } from '../frame/Switch'
import { toast } from '../frame/toasts'
import { readKeys, type Keys } from '../keys'
import { usePageStore } from '../store'
import {
  askService,
  azureSettings,
  NO_SOURCE,
  openAISettings,
  removeSource,
  storeKeys,
} from './llmkey/modelSource'
import './pages.css'

export const SAVE_FAILED_TEXT = 'Failed to save keys:'
const DESCRIPTION = 'We never store them on our servers. We store them only locally (encrypted) on your computer.'
const SAVE = 'Save'
const SAVING = 'Saving...'

interface SaveTexts {
  saving: string
  saved: string
}

export function LlmKey() {
  const store = usePageStore()
  const [openAIOn, setOpenAIOn] = useState(false)
  const [openAIKey, setOpenAIKey] = useState('')
  const [openAINote, setOpenAINote] = useState('')
  const [openAIButton, setOpenAIButton] = useState(SAVE)
  const [azureOn, setAzureOn] = useState(false)
  const [azureEndpoint, setAzureEndpoint] = useState('')
  const [azureKey, setAzureKey] = useState('')
  const [endpointNote, setEndpointNote] = useState('')
  const [azureKeyNote, setAzureKeyNote] = useState('')
  const [azureButton, setAzureButton] = useState(SAVE)

  useEffect(() => {
    let left = false
    void readKeys().then((keys) => {
      if (left || keys === null) return
      if (keys.openai_config) {
        setOpenAIOn(true)
        setOpenAINote('You already have an OpenAI key')
      }
      if (keys.azure_openai_config) {
        setAzureOn(true)
        setEndpointNote('You already have an Azure endpoint')
        setAzureKeyNote('You already have an Azure key')
      }
    })
    return () => {
      left = true
    }
  }, [])

  // One source at a time: switching one on switches the other off, on the page
  // only; switching one off removes it from the stored file at once.
  const changeOpenAI = () => {
    if (openAIOn) {
      setOpenAIOn(false)
      setOpenAINote('')
      void removeSource('openai_config')
      toast.success('OpenAI key removed')
      store.setUserApiKeyConfiguration(false, NO_SOURCE)
    } else {
      setOpenAIOn(true)
      setAzureOn(false)
    }
  }
  const changeAzure = () => {
    if (azureOn) {
      setAzureOn(false)
      setEndpointNote('')
      setAzureKeyNote('')
      void removeSource('azure_openai_config')
      toast.success('Azure OpenAI key removed')
      store.setUserApiKeyConfiguration(false, NO_SOURCE)
    } else {
      setAzureOn(true)
      setOpenAIOn(false)
    }
  }

  // Asks the service for the settings to store and stores them. Without an
  // answer the loading toast and "Saving..." stay; a refusal is shown and
  // leaves the stored file as it was. Resolves true once stored.
  const save = async (settings: Keys, texts: SaveTexts, setButton: (text: string) => void) => {
    const id = toast.loading(texts.saving)
    setButton(SAVING)
    let answer
    try {
      answer = await askService(settings)
    } catch (error) {
      console.error(SAVE_FAILED_TEXT, error)
      return false
    }
    if ('refused' in answer) {
      toast.error(answer.refused, { id })
      setButton(SAVE)
      return false
    }
    await storeKeys(answer.stored)
    toast.success(texts.saved, { id })
    store.setUserApiKeyConfiguration(true, settings)
    setButton(SAVE)
    return true
  }

  const submitOpenAI = async (e: FormEvent) => {
    e.preventDefault()
    if (openAIKey === '') return changeOpenAI()
    const saved = await save(
      openAISettings(openAIKey),
      { saving: 'Saving OpenAI key', saved: 'OpenAI key saved' },
      setOpenAIButton,
    )
    if (!saved) return
    setOpenAIKey('')
    setOpenAINote('OpenAI key saved')
  }

  const submitAzure = async (e: FormEvent) => {
    e.preventDefault()
    if (azureEndpoint === '' || azureKey === '') return changeAzure()
    const saved = await save(
      azureSettings(azureKey, azureEndpoint),
      { saving: 'Saving Azure OpenAI key', saved: 'Azure OpenAI key saved' },
      setAzureButton,
    )
    if (!saved) return
    setAzureEndpoint('')
    setAzureKey('')
    setEndpointNote('Azure endpoint saved')
    setAzureKeyNote('Azure key saved')
  }

  return (
    <div className="page llmkey-page">
      <PageHeader title="Enter your OpenAI API key" description={DESCRIPTION} />
      <KeyForm
        name="OpenAI"
        on={openAIOn}
        onSwitch={changeOpenAI}
        onSubmit={submitOpenAI}
        button={openAIButton}
        fields={[
          {
            label: 'OpenAI API key',
            type: 'password',
            hint: openAINote || 'Enter your OpenAI API key',
            value: openAIKey,
            onChange: setOpenAIKey,
          },
        ]}
      />
      <hr className="divider" />
      <PageHeader title="Enter your Azure API endpoint and key" description={DESCRIPTION} />
      <KeyForm
        name="Azure OpenAI"
        on={azureOn}
        onSwitch={changeAzure}
        onSubmit={submitAzure}
        button={azureButton}
        fields={[
          {
            label: 'Azure API endpoint',
            type: 'text',
            hint: endpointNote || 'Enter your Azure API endpoint',
            value: azureEndpoint,
            onChange: setAzureEndpoint,
          },
          {
            label: 'Azure API key',
            type: 'password',
            hint: azureKeyNote || 'Enter your Azure API key',
            value: azureKey,
            onChange: setAzureKey,
          },
        ]}
      />
    </div>
  )
}

interface KeyField {
  label: string
  type: 'text' | 'password'
  hint: string
  value: string
  onChange: (value: string) => void
}

// One model source: its switch "Use <name>", its fields (usable while it is on) and its button.
function KeyForm({
  name,
  on,
  onSwitch,
  onSubmit,
  button,
  fields,
}: {
  name: string
  on: boolean
  onSwitch: () => void
  onSubmit: (e: FormEvent) => void
  button: string
  fields: KeyField[]
}) {
  return (
    <form
      className="key-form"
      onSubmit={(e) => {
        // A source whose switch is off sends and stores nothing.
        if (on) return onSubmit(e)
        e.preventDefault()
      }}
      aria-label={name}
    >
      <Switch label={`Use ${name}`} checked={on} onChange={onSwitch} />
      {fields.map((field) => (
        <input
          key={field.label}
          className="text-box"
          type={field.type}
          autoComplete="off"
          aria-label={field.label}
          placeholder={field.hint}
          disabled={!on}
          value={field.value}
          onChange={(e) => field.onChange(e.target.value)}
        />
      ))}
      <button type="submit" className="action-button" disabled={!on}>
        {button}
      </button>
    </form>
  )
}
