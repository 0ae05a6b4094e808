import { BrowserRouter } from 'react-router'
import { Frame } from './frame/Frame'
import { PageStoreProvider } from './store'

export function App() {
  return (
    <BrowserRouter>
      <PageStoreProvider>
        <Frame />
      </PageStoreProvider>
    </BrowserRouter>
  )
}
