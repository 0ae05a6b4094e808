import { useEffect } from 'react'

export const NOT_FOUND_TITLE = '404: This page could not be found.'
export const NOT_FOUND_TEXT = 'This page could not be found.'

export function NotFound() {
  useEffect(() => {
    const previous = document.title
    document.title = NOT_FOUND_TITLE
    return () => {
      document.title = previous
    }
  }, [])
  return (
    <div className="not-found">
      <h1>404</h1>
      <h2>{NOT_FOUND_TEXT}</h2>
    </div>
  )
}
