import { emit, listen, once, type UnlistenFn } from '../../bridge/event'
import { toast } from '../../frame/toasts'

export const CHECK_FOR_UPDATE_EVENT = 'check-for-update'
export const UPDATE_AVAILABLE_EVENT = 'update-available'
export const UPDATE_STATUS_EVENT = 'update-status'
export const UP_TO_DATE_STATUS = 'UPTODATE'
export const DOWNLOADING_TEXT = 'Downloading update...'
export const LATEST_TEXT = 'You are on the latest version'

interface UpdateStatus {
  status?: unknown
  error?: unknown
}

interface UpdateAvailable {
  cannot_install?: unknown
}

const carriesError = (status: UpdateStatus) =>
  (typeof status.error === 'string' && status.error !== '') || status.status === 'ERROR'

// Asks the shell's updater to look for a new version and tells the user the
// first decisive answer: an update on its way, none newer, or a newer one that
// cannot be installed from here (and why). A failed check shows nothing; other
// statuses are waited past. The check outlives the page, and presses do not
// cancel each other. Resolves once the question is asked.
export async function checkForUpdates(): Promise<void> {
  let decided = false
  const stops: UnlistenFn[] = []
  const decide = (text: string | null, failed = false) => {
    if (decided) return
    decided = true
    stops.forEach((stop) => stop())
    if (text !== null) (failed ? toast.error : toast.success)(text)
  }
  const keep = (stop: UnlistenFn) => (decided ? stop() : void stops.push(stop))
  // Listening first: the answer may come before emit returns.
  keep(
    await listen<UpdateStatus | null>(UPDATE_STATUS_EVENT, ({ payload }) => {
      if (typeof payload !== 'object' || payload === null) return
      if (payload.status === UP_TO_DATE_STATUS) decide(LATEST_TEXT)
      else if (carriesError(payload)) decide(null)
    }),
  )
  keep(
    await once<UpdateAvailable | null>(UPDATE_AVAILABLE_EVENT, ({ payload }) => {
      const reason = typeof payload === 'object' && payload !== null ? payload.cannot_install : null
      if (typeof reason === 'string' && reason !== '') decide(reason, true)
      else decide(DOWNLOADING_TEXT)
    }),
  )
  await emit(CHECK_FOR_UPDATE_EVENT)
}
