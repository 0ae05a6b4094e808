import { describe, expect, it } from 'vitest'
import { renameTimeText } from './ago'

const now = new Date(2026, 11, 16, 12, 0, 0)

// created_at as the history writes it: local time, "%Y-%m-%d %H:%M:%S".
function stamp(d: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}
const before = (seconds: number) => stamp(new Date(now.getTime() - seconds * 1000))
const minutes = (m: number) => m * 60

describe('rename time', () => {
  it.each([
    [before(0), 'less than a minute ago'],
    [before(29), 'less than a minute ago'],
    [before(30), '1 minute ago'],
    [before(89), '1 minute ago'],
    [before(90), '2 minutes ago'],
    [before(minutes(44) + 29), '44 minutes ago'],
    [before(minutes(44) + 30), 'about 1 hour ago'],
    [before(minutes(89) + 29), 'about 1 hour ago'],
    [before(minutes(89) + 30), 'about 2 hours ago'],
    [before(minutes(1439) + 29), 'about 24 hours ago'],
    [before(minutes(1439) + 30), '1 day ago'],
    [before(minutes(2519) + 29), '1 day ago'],
    [before(minutes(2519) + 30), '2 days ago'],
    [before(minutes(43199) + 29), '30 days ago'],
    [before(minutes(43199) + 30), 'about 1 month ago'],
    [before(minutes(86399) + 29), 'about 2 months ago'],
    [before(minutes(86399) + 30), '2 months ago'],
    ['2026-01-16 12:00:00', '11 months ago'],
    ['2025-12-16 12:00:00', 'about 1 year ago'],
    ['2025-10-16 12:00:00', 'about 1 year ago'],
    ['2025-09-16 12:00:00', 'over 1 year ago'],
    ['2025-03-17 12:00:00', 'over 1 year ago'],
    ['2025-03-16 12:00:00', 'almost 2 years ago'],
    ['2024-12-16 12:00:00', 'about 2 years ago'],
    ['2021-06-16 12:00:00', 'over 5 years ago'],
  ])('%s is "%s"', (createdAt, words) => {
    expect(renameTimeText(createdAt, now)).toBe(words)
  })

  it('a time ahead of now reads "in ..."', () => {
    expect(renameTimeText(stamp(new Date(now.getTime() + minutes(5) * 1000)), now)).toBe('in 5 minutes')
  })

  it.each(['', 'yesterday', '2026-13-45 99:00:00'])('"%s" is an invalid date', (createdAt) => {
    expect(renameTimeText(createdAt, now)).toBe('Invalid date')
  })
})
