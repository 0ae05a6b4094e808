import type { ComponentType } from 'react'
import type { IconName } from './icons'

// One entry of the sidebar and its page; the pages' own list sits above the
// frame (src/routes.tsx) and is handed to it.
export interface RouteEntry {
  label: string
  path: string
  icon: IconName
  page: ComponentType
}
