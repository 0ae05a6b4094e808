import { formatDistance } from 'date-fns'

export const INVALID_DATE_TEXT = 'Invalid date'

// How long ago a rename happened, in English words ("3 minutes ago", or
// "in 3 minutes" for a time ahead of now). created_at is read the way the web
// view reads a date text; a text it cannot read gives "Invalid date".
export function renameTimeText(createdAt: string, now: Date = new Date()): string {
  const when = new Date(createdAt)
  if (Number.isNaN(when.getTime())) return INVALID_DATE_TEXT
  return formatDistance(when, now, { addSuffix: true })
}
