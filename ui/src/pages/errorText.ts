// The text of a rejection: the shell rejects with its error text, a page's own
// code with an Error.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}
