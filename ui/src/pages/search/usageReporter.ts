import { invoke } from '../../bridge/core'
import { httpRequest } from '../../bridge/system'

export const USAGE_EVENT_PATH = '/event'
export const USAGE_DELAY_MS = 300
export const POST_FAILED_TEXT = 'Failed to post event:'
export const LOGGING_FAILED_TEXT = 'Error logging event'

// The body of one search's usage event; the key order is the wire order.
export interface UsageEvent {
  event: 'search'
  src: number
  rt: string
  qcc: number
}

export function usageEvent(hitCount: number, responseTime: string, query: string): UsageEvent {
  // A JavaScript string's length counts UTF-16 code units.
  return { event: 'search', src: hitCount, rt: responseTime, qcc: query.length }
}

// Posts the event unless this is the marketplace build; failures go to the
// console only, the user is never told.
export async function sendUsageEvent(body: UsageEvent): Promise<void> {
  try {
    const vendara = await invoke('is_build_vendara')
    if (vendara !== false) return
    await httpRequest({ path: USAGE_EVENT_PATH, body, headers: { 'x-build-type': 'normal' } })
  } catch (error) {
    console.error(POST_FAILED_TEXT, error)
    console.error(LOGGING_FAILED_TEXT)
  }
}

export interface UsageReporter {
  report(body: UsageEvent): void
}

// A trailing debounce: only the last body of a burst is sent, once delayMs has
// passed without another. Leaving the page is not a search, so a body still
// waiting then is sent on time all the same.
export function createUsageReporter(
  send: (body: UsageEvent) => void = (body) => void sendUsageEvent(body),
  delayMs = USAGE_DELAY_MS,
): UsageReporter {
  let timer: ReturnType<typeof setTimeout> | undefined
  return {
    report(body) {
      clearTimeout(timer)
      timer = setTimeout(() => {
        timer = undefined
        send(body)
      }, delayMs)
    },
  }
}
