import { BaseDirectory, exists, readTextFile } from './bridge/fs'

export interface OpenAIConfig {
  api_key: string
}
export interface AzureOpenAIConfig {
  api_key: string
  endpoint: string
}
// Members the service adds beyond these are kept as they are.
export interface Keys {
  openai_config?: OpenAIConfig | null
  azure_openai_config?: AzureOpenAIConfig | null
  use_vendara_models?: boolean | null
}

export const KEYS_FILE = 'conf/keys.json'
export const READ_KEYS_FAILED_TEXT = 'Failed to read keys:'

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

function checkTexts(value: unknown, member: string, fields: string[]) {
  if (value === undefined || value === null) return
  if (!isObject(value)) throw new TypeError(`${member} must be an object or null`)
  for (const field of fields) {
    if (typeof value[field] !== 'string') throw new TypeError(`${member}.${field} must be a text`)
  }
}

// The value as Keys, or a TypeError naming the first member of the wrong type.
// The native side refuses such a file at each naming request, so the pages
// neither trust nor store one.
export function checkKeys(value: unknown): Keys {
  if (!isObject(value)) throw new TypeError('the model-source settings must be a JSON object')
  checkTexts(value.openai_config, 'openai_config', ['api_key'])
  checkTexts(value.azure_openai_config, 'azure_openai_config', ['api_key', 'endpoint'])
  const vendara = value.use_vendara_models
  if (vendara !== undefined && vendara !== null && typeof vendara !== 'boolean') {
    throw new TypeError('use_vendara_models must be a flag or null')
  }
  return value as Keys
}

// conf/keys.json of the app data folder: null when missing; a read, parse or
// type failure goes to the console and gives null.
export async function readKeys(): Promise<Keys | null> {
  try {
    if (!(await exists(KEYS_FILE, { dir: BaseDirectory.AppConfig }))) return null
    const text = await readTextFile(KEYS_FILE, { dir: BaseDirectory.AppConfig })
    return checkKeys(JSON.parse(text))
  } catch (error) {
    console.error(READ_KEYS_FAILED_TEXT, error)
    return null
  }
}
