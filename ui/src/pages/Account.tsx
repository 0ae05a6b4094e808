import { PageHeader } from '../frame/PageHeader'

export function Account() {
  return (
    <div className="page">
      <PageHeader
        title="Account"
        description="Manage your account settings and preferences."
      />
    </div>
  )
}
