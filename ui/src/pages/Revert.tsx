import { PageHeader } from '../frame/PageHeader'

export function Revert() {
  return (
    <div className="page">
      <PageHeader
        title="Revert"
        description="We create a backup of your last queued files with their original names, just in case you want to revert the changes made by Quillory."
      />
    </div>
  )
}
