import { useEffect, useRef } from 'react'
import { listen, type EventCallback, type UnlistenFn } from '../bridge/event'

export type EventHandlers = Record<string, EventCallback<unknown>>

// Listens to each named event while the page is shown, and again from scratch
// whenever `key` changes. Every listener is removed on leaving, also one whose
// registration was still on its way, so any number of visits leaves none behind.
export function useEvents(handlers: EventHandlers, key: unknown = null) {
  const latest = useRef(handlers)
  latest.current = handlers
  const names = Object.keys(handlers).join('\n')
  useEffect(() => {
    let left = false
    const unlisteners: UnlistenFn[] = []
    for (const name of names.split('\n')) {
      listen<unknown>(name, (event) => {
        if (!left) latest.current[name]?.(event)
      }).then((unlisten) => {
        if (left) unlisten()
        else unlisteners.push(unlisten)
      })
    }
    return () => {
      left = true
      unlisteners.forEach((unlisten) => unlisten())
    }
  }, [names, key])
}
