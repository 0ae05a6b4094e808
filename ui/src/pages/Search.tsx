import { PageHeader } from '../frame/PageHeader'

export function Search() {
  return (
    <div className="page">
      <PageHeader
        title="Search"
        description="Find your files using simple keywords with a fully private, offline search."
      />
    </div>
  )
}
