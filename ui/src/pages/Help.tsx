import { PageHeader } from '../frame/PageHeader'

export function Help() {
  return (
    <div className="page">
      <PageHeader
        title="Easily rename your files with just a few clicks"
        description="We integrated Quillory with the Finder app, making renaming files a breeze."
      />
    </div>
  )
}
