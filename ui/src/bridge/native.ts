import type { SystemCallName, SystemCalls } from './calls'
import type { ArgsParameter } from './commands'

// The native side of the bridge: the object the shell registers on the web
// channel. Its methods answer through a callback with a JSON text
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}.

export interface NativeBridge {
  invoke(command: string, argsJson: string, done: (answer: string) => void): void
  call(name: string, argsJson: string, done: (answer: string) => void): void
  request(id: number, argsJson: string): void
  emit_event(name: string, payloadJson: string): void
  start_system_move(): void
  // The page has handled count more native events; the shell sends the next
  // ones only then, so a busy page is never sent a backlog.
  events_handled(count: number): void
  // The page has connected to native_event and was sent nothing yet.
  events_connected(): void
  native_event: Signal<[string, string]>
  shortcut_pressed: Signal<[string]>
  answered: Signal<[number, string]>
}

export interface Signal<Args extends unknown[]> {
  connect(handler: (...args: Args) => void): void
  disconnect(handler: (...args: Args) => void): void
}

declare global {
  interface Window {
    __quillory_bridge?: NativeBridge
  }
}

let ready: Promise<NativeBridge> | null = null

// Resolves once the shell's bridge object is there.
export function nativeBridge(): Promise<NativeBridge> {
  if (window.__quillory_bridge) return Promise.resolve(window.__quillory_bridge)
  if (!ready) {
    ready = new Promise((resolve) => {
      const check = () => {
        if (window.__quillory_bridge) {
          window.removeEventListener('quillory-bridge-ready', check)
          resolve(window.__quillory_bridge)
        }
      }
      window.addEventListener('quillory-bridge-ready', check)
    })
  }
  return ready
}

// Forgets a bridge that was waited for; tests swap bridges between cases.
export function resetNativeBridge(): void {
  ready = null
}

interface Answer {
  ok: boolean
  value?: unknown
  error?: string
}

export function settle<T>(answerJson: string): Promise<T> {
  let answer: Answer
  try {
    answer = JSON.parse(answerJson) as Answer
  } catch {
    return Promise.reject('malformed answer from the native side')
  }
  return answer.ok ? Promise.resolve(answer.value as T) : Promise.reject(answer.error ?? '')
}

// A page-side system call, checked by the shell against its scope.
export async function systemCall<C extends SystemCallName>(
  name: C,
  ...[args]: ArgsParameter<SystemCalls[C]['args']>
): Promise<SystemCalls[C]['answer']> {
  const bridge = await nativeBridge()
  const answer = await new Promise<string>((resolve) =>
    bridge.call(name, JSON.stringify(args ?? {}), resolve),
  )
  return settle<SystemCalls[C]['answer']>(answer)
}
