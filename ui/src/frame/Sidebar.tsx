import { NavLink, useLocation } from 'react-router'
import { Icon } from './icons'
import type { RouteEntry } from './routeEntry'

export function Sidebar({ routes }: { routes: RouteEntry[] }) {
  const { pathname } = useLocation()
  return (
    <nav className="sidebar">
      <ul>
        {routes.map(({ label, path, icon }) => (
          <li key={path}>
            <NavLink
              to={path}
              end
              className={pathname === path ? 'entry current' : 'entry'}
              aria-current={pathname === path ? 'page' : undefined}
            >
              <Icon name={icon} />
              <span>{label}</span>
            </NavLink>
          </li>
        ))}
      </ul>
    </nav>
  )
}
