import { useEffect, useRef } from 'react'
import { Route, Routes, useNavigate } from 'react-router'
import { Toaster, toast } from 'sonner'
import { invoke } from '../bridge/core'
import { usePageStore } from '../store'
import { DragStrip } from './DragStrip'
import { LoadingIndicator } from './LoadingIndicator'
import { NotFound } from './NotFound'
import type { RouteEntry } from './routeEntry'
import { Sidebar } from './Sidebar'
import { useEvents } from './useEvents'

export const IMAGES_ADDED_EVENT = 'images-added'
export const NOTIFICATION_EVENT = 'notification'

export function imagesAddedText(count: number): string {
  return count > 1 ? `${count} files added for renaming` : `${count} file added for renaming`
}

// The start-up step: ask for the build, then show the Search page whatever
// route the window opened at.
function useStartUp() {
  const store = usePageStore()
  const navigate = useNavigate()
  const started = useRef(false)
  // Once per window load: the frame lives as long as the document.
  useEffect(() => {
    if (started.current) return
    started.current = true
    invoke('is_build_vendara')
      .then((vendara) => {
        if (vendara === true) store.setIsSourceVendara(true)
      })
      .catch((error) => console.error('is_build_vendara failed:', error))
      .finally(() => {
        navigate('/')
        store.setLoading(false)
      })
  }, [])
}

// The frame's own listeners, kept while the full frame is shown.
function FrameListeners() {
  useEvents({
    [IMAGES_ADDED_EVENT]: ({ payload }) => {
      toast.success(imagesAddedText(Number(payload)))
    },
    [NOTIFICATION_EVENT]: ({ payload }) => {
      toast.info(String(payload))
    },
  })
  return null
}

// The window's frame around the pages that routes lists.
export function Frame({ routes }: { routes: RouteEntry[] }) {
  const { loading } = usePageStore()
  useStartUp()
  return (
    <>
      <DragStrip />
      <Toaster position="bottom-right" theme="dark" />
      {loading ? (
        <LoadingIndicator />
      ) : (
        <div className="frame-row">
          <FrameListeners />
          <Sidebar routes={routes} />
          <main className="content">
            <Routes>
              {routes.map(({ path, page: Page }) => (
                <Route key={path} path={path} element={<Page />} />
              ))}
              <Route path="*" element={<NotFound />} />
            </Routes>
          </main>
        </div>
      )}
    </>
  )
}
