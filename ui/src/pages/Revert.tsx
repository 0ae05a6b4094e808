import { useEffect, useState } from 'react'
import { desktopDir } from '../bridge/system'
import { Icon } from '../frame/icons'
import { PageHeader } from '../frame/PageHeader'
import { toast } from '../frame/toasts'
import { errorText } from './errorText'
import { copyRevertTo, revertExists } from './revert/revertFolder'
import './pages.css'

export const NOTHING_TO_REVERT_TEXT = 'No changes to revert'
export const REVERT_TEXT = 'Paste my latest queued files on the desktop'
export const REVERTED_TEXT =
  'Revert folder created on your desktop, including all the images with their original names.'
export const REVERT_FAILED_TEXT = 'Failed to copy revert folder to desktop: '

export function Revert() {
  const [desktop, setDesktop] = useState<string | null>(null)
  const [enabled, setEnabled] = useState(false)

  useEffect(() => {
    let left = false
    desktopDir()
      .then((dir) => !left && setDesktop(dir))
      .catch((error) => console.error(error))
    revertExists()
      .then((found) => !left && found && setEnabled(true))
      .catch((error) => console.error(error))
    return () => {
      left = true
    }
  }, [])

  const press = async () => {
    const found = await revertExists().catch(() => false)
    if (!found) return void toast.error('Revert directory does not exist.')
    if (desktop === null) return void toast.error('Desktop directory not found.')
    try {
      await copyRevertTo(desktop)
      toast.success(REVERTED_TEXT)
    } catch (error) {
      toast.error(REVERT_FAILED_TEXT + errorText(error))
    }
  }

  return (
    <div className="page revert-page">
      <PageHeader
        title="Revert"
        description="We create a backup of your last queued files with their original names, just in case you want to revert the changes made by Quillory."
      />
      <button type="button" className="action-button icon-button revert-button" disabled={!enabled} onClick={press}>
        <Icon name="refresh" />
        <span>{enabled ? REVERT_TEXT : NOTHING_TO_REVERT_TEXT}</span>
      </button>
    </div>
  )
}
