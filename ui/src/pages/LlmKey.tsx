import { PageHeader } from '../frame/PageHeader'

export function LlmKey() {
  return (
    <div className="page">
      <PageHeader
        title="Enter your OpenAI API key"
        description="We never store them on our servers. We store them only locally (encrypted) on your computer."
      />
    </div>
  )
}
