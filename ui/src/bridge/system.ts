import { nativeBridge, settle, systemCall, type NativeBridge } from './native'

// Paths: each folder is answered ending in a separator.
export const appConfigDir = () => systemCall('path_app_config_dir')
export const desktopDir = () => systemCall('path_desktop_dir')
export const resolveResource = (path: string) =>
  systemCall('path_resolve_resource', { path })

export const getVersion = () => systemCall('app_version')
export const relaunch = () => systemCall('process_relaunch')

// Opens an address in the default browser (mailto:, tel:, http and https only).
export const open = (address: string) => systemCall('shell_open', { address })

export const isRegistered = (shortcut: string) =>
  systemCall('shortcut_is_registered', { shortcut })
export async function unregisterAll() {
  await systemCall('shortcut_unregister_all')
  pressHandlers.clear()
}

// One handler per accelerator, the last registered, behind one connection to
// the shell's presses: saving a shortcut again adds no second handler.
const pressHandlers = new Map<string, (shortcut: string) => void>()
let pressesFrom: NativeBridge | null = null
const pressed = (shortcut: string) => pressHandlers.get(shortcut)?.(shortcut)

// Registers a global shortcut; handler gets the accelerator at each press.
export async function register(shortcut: string, handler: (shortcut: string) => void) {
  const bridge = await nativeBridge()
  await systemCall('shortcut_register', { shortcut })
  pressHandlers.set(shortcut, handler)
  if (pressesFrom !== bridge) {
    pressesFrom?.shortcut_pressed.disconnect(pressed)
    bridge.shortcut_pressed.connect(pressed)
    pressesFrom = bridge
  }
}

// Moves the window with the pointer.
export async function startWindowDrag() {
  const bridge = await nativeBridge()
  bridge.start_system_move()
}

// A POST of a JSON body to a path of the maker's service. The shell adds the
// user's credential and the content type; headers may only add x-build-type.
export interface ServiceRequest {
  path: string
  body: unknown
  headers?: Record<string, string>
}
export interface HttpResponse<T> {
  status: number
  ok: boolean
  data: T
}

let nextRequest = 0

// Sends a request through the shell; resolves with the answer's status and JSON body.
export async function httpRequest<T>(request: ServiceRequest): Promise<HttpResponse<T>> {
  const bridge = await nativeBridge()
  const id = ++nextRequest
  const answer = await new Promise<string>((resolve) => {
    const done = (answeredId: number, text: string) => {
      if (answeredId !== id) return
      bridge.answered.disconnect(done)
      resolve(text)
    }
    bridge.answered.connect(done)
    bridge.request(id, JSON.stringify(request))
  })
  return settle<HttpResponse<T>>(answer)
}
