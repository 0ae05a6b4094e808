import type { NativeBridge, Signal } from '../bridge/native'

function signal<Args extends unknown[]>(): Signal<Args> & { fire(...args: Args): void } {
  const handlers = new Set<(...args: Args) => void>()
  return {
    connect: (h) => void handlers.add(h),
    disconnect: (h) => void handlers.delete(h),
    fire: (...args: Args) => handlers.forEach((h) => h(...args)),
  }
}

export type Answer = { ok: true; value: unknown } | { ok: false; error: string }

// A stand-in for the shell's bridge object that records calls and answers from tables.
export function installFakeBridge(options: {
  commands?: Record<string, (args: Record<string, unknown>) => Answer>
  calls?: Record<string, (args: Record<string, unknown>) => Answer>
  // Answers the page's HTTP requests; without it every request is refused.
  request?: (args: Record<string, unknown>) => Answer
} = {}) {
  const nativeEvent = signal<[string, string]>()
  const shortcutPressed = signal<[string]>()
  const answered = signal<[number, string]>()
  const invoked: { command: string; args: Record<string, unknown> }[] = []
  const called: { name: string; args: Record<string, unknown> }[] = []
  const emitted: { name: string; payload: unknown }[] = []
  const requested: Record<string, unknown>[] = []
  let moves = 0
  let handled = 0
  let connects = 0
  const reply = (answer: Answer | undefined, fallback: string) =>
    JSON.stringify(answer ?? { ok: false, error: fallback })
  const bridge: NativeBridge = {
    invoke(command, argsJson, done) {
      const args = JSON.parse(argsJson)
      invoked.push({ command, args })
      done(reply(options.commands?.[command]?.(args), `command ${command} not found`))
    },
    call(name, argsJson, done) {
      const args = JSON.parse(argsJson)
      called.push({ name, args })
      done(reply(options.calls?.[name]?.(args), `not allowed: ${name}`))
    },
    request(id, argsJson) {
      const args = JSON.parse(argsJson)
      requested.push(args)
      answered.fire(id, reply(options.request?.(args), 'not allowed: request'))
    },
    emit_event(name, payloadJson) {
      emitted.push({ name, payload: JSON.parse(payloadJson) })
      nativeEvent.fire(name, payloadJson)
    },
    start_system_move() {
      moves += 1
    },
    events_handled(count) {
      handled += count
    },
    events_connected() {
      connects += 1
    },
    native_event: nativeEvent,
    shortcut_pressed: shortcutPressed,
    answered,
  }
  window.__quillory_bridge = bridge
  return {
    bridge,
    invoked,
    called,
    emitted,
    requested,
    moves: () => moves,
    eventsHandled: () => handled,
    eventsConnects: () => connects,
    fireEvent: (name: string, payload: unknown) => nativeEvent.fire(name, JSON.stringify(payload)),
    pressShortcut: (accelerator: string) => shortcutPressed.fire(accelerator),
  }
}
