import type { RouteEntry } from './frame/routeEntry'
import { Account } from './pages/Account'
import { Help } from './pages/Help'
import { LlmKey } from './pages/LlmKey'
import { Preferences } from './pages/Preferences'
import { Queue } from './pages/Queue'
import { Revert } from './pages/Revert'
import { Search } from './pages/Search'

// Sidebar order; a label need not match its route.
export const routes: RouteEntry[] = [
  { label: 'Search', path: '/', icon: 'search', page: Search },
  { label: 'Queue', path: '/queue', icon: 'queue', page: Queue },
  { label: 'Preferences', path: '/preference', icon: 'preferences', page: Preferences },
  { label: 'Revert', path: '/help', icon: 'revert', page: Revert },
  { label: 'API key', path: '/llmkey', icon: 'key', page: LlmKey },
  { label: 'Help', path: '/onboarding', icon: 'help', page: Help },
  { label: 'About', path: '/account', icon: 'about', page: Account },
]
