import { BaseDirectory, createDir, exists, writeTextFile } from '../../bridge/fs'
import { httpRequest } from '../../bridge/system'
import { checkKeys, KEYS_FILE, readKeys, type Keys } from '../../keys'

export const KEYS_PATH = '/ek'
export const CONF_DIR = 'conf'
export const CONF_DIR_FAILED_TEXT = 'Failed to create conf dir:'
export const WRITE_KEYS_FAILED_TEXT = 'Failed to write keys:'
export const REMOVE_KEYS_FAILED_TEXT = 'Failed to remove keys:'
// Gives a new conf folder a moment before the file goes into it.
export const CONF_SETTLE_MS = 100

export type Source = 'openai_config' | 'azure_openai_config'

// What the service is asked to store: the one chosen source, in key order.
export const openAISettings = (apiKey: string): Keys => ({
  openai_config: { api_key: apiKey },
  azure_openai_config: null,
  use_vendara_models: false,
})
export const azureSettings = (apiKey: string, endpoint: string): Keys => ({
  openai_config: null,
  azure_openai_config: { api_key: apiKey, endpoint },
  use_vendara_models: false,
})
export const NO_SOURCE: Keys = { openai_config: null, azure_openai_config: null, use_vendara_models: false }

// The service's answer to a save: the settings to store, or why not.
export type SaveAnswer = { stored: Keys } | { refused: string }

function refusalText(status: number, data: unknown): string {
  const error = (data as { status?: { error?: unknown } } | null)?.status?.error
  return typeof error === 'string' && error !== '' ? error : `The service answered with status ${status}`
}

// Sends the settings to the service. Rejects when there is no answer or the
// answer is not settings of the stored shape (nothing may be written then).
export async function askService(settings: Keys): Promise<SaveAnswer> {
  const answer = await httpRequest<unknown>({ path: KEYS_PATH, body: settings })
  if (!answer.ok) return { refused: refusalText(answer.status, answer.data) }
  return { stored: checkKeys(answer.data) }
}

// Stores the service's answer as conf/keys.json. Failures only reach the console.
export async function storeKeys(keys: Keys): Promise<void> {
  const dir = { dir: BaseDirectory.AppConfig }
  try {
    if (!(await exists(KEYS_FILE, dir)) && !(await exists(CONF_DIR, dir))) {
      await createDir(CONF_DIR, dir)
    }
  } catch (error) {
    console.error(CONF_DIR_FAILED_TEXT, error)
  }
  await new Promise((resolve) => setTimeout(resolve, CONF_SETTLE_MS))
  try {
    await writeTextFile(KEYS_FILE, JSON.stringify(keys), dir)
  } catch (error) {
    console.error(WRITE_KEYS_FAILED_TEXT, error)
  }
}

// Sets one source of the stored file to null, the other members as they were;
// without a readable file nothing is written. Failures only reach the console.
export async function removeSource(source: Source): Promise<void> {
  const keys = await readKeys()
  if (keys === null) return
  try {
    await writeTextFile(KEYS_FILE, JSON.stringify({ ...keys, [source]: null }), { dir: BaseDirectory.AppConfig })
  } catch (error) {
    console.error(REMOVE_KEYS_FAILED_TEXT, error)
  }
}
