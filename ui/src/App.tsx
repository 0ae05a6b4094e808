import { BrowserRouter } from 'react-router'
import { Frame } from './frame/Frame'
import { routes } from './routes'
import { PageStoreProvider } from './store'

export function App() {
  return (
    <BrowserRouter>
      <PageStoreProvider>
        <Frame routes={routes} />
      </PageStoreProvider>
    </BrowserRouter>
  )
}
