import type { QueueEntry } from './queueView'

function Svg({ label, className, d }: { label: string; className: string; d: string }) {
  return (
    <svg className={className} role="img" aria-label={label} viewBox="0 0 16 16" width="14" height="14">
      <path d={d} fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  )
}

// Every mark whose condition holds; the clock only when none does.
export function StatusMarks({ entry }: { entry: QueueEntry }) {
  const inProgress = entry.rename_in_progress === true
  const succeeded = entry.success === true
  const failed = Boolean(entry.error)
  return (
    <div className="queue-status">
      {inProgress ? <div className="spinner small" role="img" aria-label="in progress" /> : null}
      {succeeded ? <Svg label="succeeded" className="mark-success" d="M3 8.5l3 3 7-7" /> : null}
      {failed ? <Svg label="failed" className="mark-failed" d="M4 4l8 8M12 4l-8 8" /> : null}
      {!inProgress && !succeeded && !failed ? (
        <Svg label="waiting" className="mark-waiting" d="M8 2a6 6 0 1 0 0 12A6 6 0 0 0 8 2zM8 5v3l2 2" />
      ) : null}
    </div>
  )
}
