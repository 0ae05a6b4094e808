import type { ReactNode } from 'react'

// One matched run: "<b>", its characters, "</b>".
const MARKED_RUN = /<b>([\s\S]*?)<\/b>/g

// A value with the search's match marks: the characters between a "<b>" and
// the next "</b>" become bold elements; everything else, other markup and an
// unpaired tag included, stays text. Nothing is ever parsed as HTML.
export function Marked({ text }: { text: string }) {
  const pieces: ReactNode[] = []
  let at = 0
  for (const match of text.matchAll(MARKED_RUN)) {
    const start = match.index ?? 0
    if (start > at) pieces.push(text.slice(at, start))
    pieces.push(<b key={start}>{match[1]}</b>)
    at = start + match[0].length
  }
  if (at < text.length) pieces.push(text.slice(at))
  return <>{pieces}</>
}
