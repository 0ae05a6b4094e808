// The fields of a queue entry that the Queue page uses.
export interface QueueEntry {
  file_name: string
  new_file_name: string | null
  rename_in_progress?: boolean | null
  success?: boolean | null
  error?: string | null
  progress?: string | null
}

export const QUEUE_FILE = 'queue.json'
export const STOP_FILE = 'stop_queue.txt'
export const STOP_TEXT = 'stop'

// "Queue" for an empty list, else how many have succeeded out of how many.
export function queueTitle(entries: QueueEntry[]): string {
  if (entries.length === 0) return 'Queue'
  const succeeded = entries.filter((e) => e.success === true).length
  return `${succeeded}/${entries.length} completed`
}

export function allSucceeded(entries: QueueEntry[]): boolean {
  return entries.every((e) => e.success === true)
}

// The queue as queue.json holds it, or null when the text is empty, not JSON
// or not a list of entries.
export function parseQueue(text: string): QueueEntry[] | null {
  if (text === '') return null
  try {
    const value: unknown = JSON.parse(text)
    return Array.isArray(value) && value.every(isEntry) ? value : null
  } catch {
    return null
  }
}

function isEntry(value: unknown): value is QueueEntry {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}
