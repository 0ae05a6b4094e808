import type { ArgsParameter, CommandAnswer, CommandArgs, CommandName } from './commands'
import { nativeBridge, settle } from './native'

// Calls a native command with its named arguments: resolves with the command's
// answer, rejects with its error text.
export async function invoke<C extends CommandName>(
  command: C,
  ...[args]: ArgsParameter<CommandArgs<C>>
): Promise<CommandAnswer<C>> {
  const bridge = await nativeBridge()
  const answer = await new Promise<string>((resolve) =>
    bridge.invoke(command, JSON.stringify(args ?? {}), resolve),
  )
  return settle<CommandAnswer<C>>(answer)
}

// A local file as an address the web view may load (the asset scheme).
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`
}
