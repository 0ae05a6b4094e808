import { useEffect, useState } from 'react'
import { getVersion } from '../bridge/system'
import { Icon } from '../frame/icons'
import { PageHeader } from '../frame/PageHeader'
import { checkForUpdates } from './account/updateCheck'
import './pages.css'

export function Account() {
  const [version, setVersion] = useState('')

  useEffect(() => {
    let left = false
    getVersion()
      .then((v) => !left && setVersion(v))
      .catch((error) => console.error(error))
    return () => {
      left = true
    }
  }, [])

  return (
    <div className="page account-page">
      <PageHeader title="Account" description="Manage your account settings and preferences." />
      <p className="version-line">Version: {version}</p>
      <button type="button" className="action-button icon-button update-button" onClick={() => void checkForUpdates()}>
        <Icon name="update" />
        <span>Check for Updates</span>
      </button>
    </div>
  )
}
