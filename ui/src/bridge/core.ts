import { nativeBridge, settle } from './native'

// Calls a native command with its named arguments: resolves with the command's
// value, rejects with its error text.
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = await nativeBridge()
  const answer = await new Promise<string>((resolve) =>
    bridge.invoke(command, JSON.stringify(args), resolve),
  )
  return settle<T>(answer)
}

// A local file as an address the web view may load (the asset scheme).
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`
}
