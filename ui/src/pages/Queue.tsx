import { PageHeader } from '../frame/PageHeader'

export function Queue() {
  return (
    <div className="page">
      <PageHeader
        title="Queue"
        description="Current queue of files being renamed."
      />
    </div>
  )
}
