// The fields of a queue entry that the Queue page uses.
export interface QueueEntry {
  file_name: string
  new_file_name: string | null
  rename_in_progress?: boolean | null
  success?: boolean | null
  error?: string | null
  progress?: string | null
}

// Whether a row shows the two entries alike. Run over the whole queue at each
// update, so field by field rather than through a list of them.
const showsTheSame = (before: QueueEntry, after: QueueEntry) =>
  before.file_name === after.file_name &&
  before.new_file_name === after.new_file_name &&
  before.error === after.error &&
  before.progress === after.progress &&
  before.success === after.success &&
  before.rename_in_progress === after.rename_in_progress

// The rows shown, one step nearer the queue: at most `limit` of them change or
// come in, every other keeps its entry (so it is not rendered again), and rows
// past the queue's end go. The same array when the rows show the queue already.
export function stepTowards(rows: QueueEntry[], queue: QueueEntry[], limit: number): QueueEntry[] {
  let left = limit
  const next: QueueEntry[] = []
  for (let i = 0; i < queue.length; i++) {
    if (i < rows.length && showsTheSame(rows[i], queue[i])) {
      next.push(rows[i])
    } else if (left > 0) {
      next.push(queue[i])
      left--
    } else if (i < rows.length) {
      next.push(rows[i])
    } else {
      break
    }
  }
  return left === limit && next.length === rows.length ? rows : next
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
