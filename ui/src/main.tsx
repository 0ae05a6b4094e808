import { createRoot } from 'react-dom/client'
import { App } from './App'
import { connectEvents } from './bridge/event'
import './styles.css'

void connectEvents()
createRoot(document.getElementById('root')!).render(<App />)
