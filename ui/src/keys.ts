import { BaseDirectory, exists, readTextFile } from './bridge/fs'

export interface OpenAIConfig {
  api_key: string
}
export interface AzureOpenAIConfig {
  api_key: string
  endpoint: string
}
export interface Keys {
  openai_config?: OpenAIConfig | null
  azure_openai_config?: AzureOpenAIConfig | null
  use_vendara_models?: boolean | null
}

export const KEYS_FILE = 'conf/keys.json'

// conf/keys.json of the app data folder: null when missing; a read or parse
// failure goes to the console and gives null.
export async function readKeys(): Promise<Keys | null> {
  try {
    if (!(await exists(KEYS_FILE, { dir: BaseDirectory.AppConfig }))) return null
    const text = await readTextFile(KEYS_FILE, { dir: BaseDirectory.AppConfig })
    return JSON.parse(text) as Keys
  } catch (error) {
    console.error('Failed to read keys:', error)
    return null
  }
}
