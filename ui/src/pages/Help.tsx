import { useEffect, useState, type MouseEvent, type ReactNode } from 'react'
import { useNavigate } from 'react-router'
import { convertFileSrc } from '../bridge/core'
import { open, resolveResource } from '../bridge/system'
import { PageHeader } from '../frame/PageHeader'
import { toast } from '../frame/toasts'
import { RENAME_SELECTED_FILES_EVENT } from './Queue'
import { useEvents } from '../frame/useEvents'
import './pages.css'

export const SELECT_FILES_PICTURE = 'resources/select_files.png'
export const RENAME_PICTURE = 'resources/rename.png'
export const CONGRATULATIONS_TEXT =
  'Congratulations! You have successfully added your files to the queue for renaming.'
export const ONBOARDING_QUEUE_ROUTE = '/queue?onboarding=true'
export const WEBSITE_URL = import.meta.env.VITE_QUILLORY_WEBSITE_URL ?? ''

// A resource picture as an address the web view may load; empty when it
// cannot be resolved.
function usePicture(resource: string): string {
  const [src, setSrc] = useState('')
  useEffect(() => {
    let left = false
    resolveResource(resource)
      .then((path) => convertFileSrc(path))
      .then((address) => !left && setSrc(address))
      .catch((error) => console.error(error))
    return () => {
      left = true
    }
  }, [resource])
  return src
}

function Step({ number, heading, children }: { number: string; heading: string; children: ReactNode }) {
  return (
    <section className="help-step">
      <div className="help-step-title">
        <span className="help-badge">{number}</span>
        <h2>{heading}</h2>
      </div>
      {children}
    </section>
  )
}

export function Help() {
  const navigate = useNavigate()
  const selectFiles = usePicture(SELECT_FILES_PICTURE)
  const rename = usePicture(RENAME_PICTURE)

  useEvents({
    [RENAME_SELECTED_FILES_EVENT]: ({ payload }) => {
      if (payload === null || payload === undefined) return
      toast.info(CONGRATULATIONS_TEXT)
      navigate(ONBOARDING_QUEUE_ROUTE)
    },
  })

  const openWebsite = (e: MouseEvent) => {
    e.preventDefault()
    open(WEBSITE_URL).catch((error) => console.error(error))
  }

  return (
    <div className="page help-page">
      <PageHeader
        title="Easily rename your files with just a few clicks"
        description="We integrated Quillory with the Finder app, making renaming files a breeze."
      />
      <Step number="1" heading="Select the files in the finder">
        <img className="help-picture" src={selectFiles || undefined} alt="Select files" />
      </Step>
      <Step number="2" heading="Click 'Rename Selected' under the 'Quillory' icon in the top menu bar.">
        <img className="help-picture rounded" src={rename || undefined} alt="Select files" />
      </Step>
      <p className="help-closing">
        Any problems? Contact us through our{' '}
        <a href={WEBSITE_URL} onClick={openWebsite}>
          website chat
        </a>{' '}
        (response within 48 hours).
      </p>
    </div>
  )
}
