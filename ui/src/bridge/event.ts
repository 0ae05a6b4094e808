import { nativeBridge, type NativeBridge } from './native'

export interface Event<T> {
  event: string
  payload: T
}
export type EventCallback<T> = (event: Event<T>) => void
export type UnlistenFn = () => void

type Listener = { event: string; handler: EventCallback<unknown> }

const listeners = new Set<Listener>()
let connected: NativeBridge | null = null
let unacknowledged = 0

// Once the page has had its turn (what the handlers set off has rendered), the
// shell hears how many events were handled and sends what came meanwhile.
function acknowledge() {
  const count = unacknowledged
  unacknowledged = 0
  if (count > 0) connected?.events_handled(count)
}

function dispatch(name: string, payloadJson: string) {
  let payload: unknown = null
  try {
    payload = payloadJson === '' ? null : JSON.parse(payloadJson)
  } catch {
    payload = payloadJson
  }
  try {
    for (const listener of [...listeners]) {
      if (listener.event === name) listener.handler({ event: name, payload })
    }
  } finally {
    if (unacknowledged++ === 0) setTimeout(acknowledge, 0)
  }
}

async function connect(): Promise<void> {
  const bridge = await nativeBridge()
  if (connected === bridge) return
  connected = bridge
  unacknowledged = 0
  bridge.native_event.connect(dispatch)
  bridge.events_connected()
}

// Connects to the shell's events before any page listens, so that the shell
// hears from this page from the start.
export function connectEvents(): Promise<void> {
  return connect()
}

// Calls handler at each event of that name; the answer stops listening.
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  await connect()
  const listener: Listener = { event, handler: handler as EventCallback<unknown> }
  listeners.add(listener)
  return () => {
    listeners.delete(listener)
  }
}

// As listen, for the next event only.
export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (e) => {
    unlisten()
    handler(e)
  })
  return unlisten
}

// Sends an event through the native side to every window (this one included).
export async function emit(event: string, payload?: unknown): Promise<void> {
  const bridge = await nativeBridge()
  bridge.emit_event(event, JSON.stringify(payload ?? null))
}
