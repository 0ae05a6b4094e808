import { PageHeader } from '../frame/PageHeader'

export function Preferences() {
  return (
    <div className="page">
      <PageHeader
        title="Shortcut"
        description="Configure the shortcut to rename the file."
      />
    </div>
  )
}
