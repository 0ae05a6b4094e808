// Every page starts with a title and, when given, a description under it.
export function PageHeader({ title, description }: { title: string; description?: string }) {
  return (
    <header className="page-header">
      <h1>{title}</h1>
      {description ? <p className="page-description">{description}</p> : null}
    </header>
  )
}
