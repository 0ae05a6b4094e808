import { memo, useCallback, useEffect, useState } from 'react'
import { useLocation, useNavigate } from 'react-router'
import { BaseDirectory, readTextFile, writeTextFile } from '../bridge/fs'
import { PageHeader } from '../frame/PageHeader'
import { toast } from '../frame/toasts'
import { StatusMarks } from './queue/StatusMarks'
import {
  allSucceeded,
  parseQueue,
  queueTitle,
  stepTowards,
  QUEUE_FILE,
  STOP_FILE,
  STOP_TEXT,
  type QueueEntry,
} from './queue/queueView'
import { useEvents } from '../frame/useEvents'
import './pages.css'

export const RENAME_SELECTED_FILES_EVENT = 'rename-selected-files'
export const QUEUE_CLEARED_EVENT = 'queue-cleared'
export const QUEUE_CLEARED_TEXT = 'Queue cleared.'
export const STOPPING_TEXT = 'Stopping rename process...'
export const EMPTY_QUEUE_TEXT =
  'If you have just added files, please wait a few seconds, as the queue might be empty.'

// Rows that may be mounted or changed in one turn of the page. A queue of
// thousands brought in at once held the page, and every call it waited on,
// for hundreds of milliseconds; the rest of it follows in the next turns.
export const ROWS_PER_TURN = 50

// A row keeps its entry while the entry shows the same (see stepTowards), so
// the rows rendered again are those given another.
const QueueRow = memo(function QueueRow({ entry }: { entry: QueueEntry }) {
  return (
    <li className="queue-row">
      <StatusMarks entry={entry} />
      <div className="queue-text">
        <div>New file name: {entry.new_file_name ? entry.new_file_name : (entry.error ?? '')}</div>
        <div>Old file name: {entry.file_name} </div>
        {entry.progress ? <div>Progress: {entry.progress}</div> : null}
      </div>
    </li>
  )
})

// The queue, and the rows that show it: each new queue brings them a step
// nearer, and further steps follow a turn apart until they show it whole.
function useQueue() {
  const [queue, setQueue] = useState<QueueEntry[]>([])
  const [rows, setRows] = useState<QueueEntry[]>([])
  const show = useCallback((next: QueueEntry[]) => {
    setQueue(next)
    setRows((current) => stepTowards(current, next, ROWS_PER_TURN))
  }, [])
  useEffect(() => {
    const next = stepTowards(rows, queue, ROWS_PER_TURN)
    if (next === rows) return
    const timer = setTimeout(() => setRows(next), 0)
    return () => clearTimeout(timer)
  }, [rows, queue])
  return { queue, rows, show }
}

export function Queue() {
  const navigate = useNavigate()
  const { search } = useLocation()
  const { queue: entries, rows, show } = useQueue()
  const [allDone, setAllDone] = useState(false)

  // Opening, and again for each new query string.
  useEffect(() => {
    let left = false
    readTextFile(QUEUE_FILE, { dir: BaseDirectory.AppConfig })
      .then((text) => {
        const queue = parseQueue(text)
        if (queue && !left) show(queue)
      })
      .catch(() => {})
    return () => {
      left = true
    }
  }, [search])

  useEvents(
    {
      [RENAME_SELECTED_FILES_EVENT]: ({ payload }) => {
        if (!Array.isArray(payload)) return
        const queue = payload as QueueEntry[]
        show(queue)
        setAllDone(allSucceeded(queue))
      },
      [QUEUE_CLEARED_EVENT]: () => {
        toast.success(QUEUE_CLEARED_TEXT)
      },
    },
    search,
  )

  const stop = () => {
    toast(STOPPING_TEXT)
    writeTextFile(STOP_FILE, STOP_TEXT, { dir: BaseDirectory.AppConfig }).catch(() => {})
  }

  return (
    <div className="page queue-page">
      <PageHeader title={queueTitle(entries)} description="Current queue of files being renamed." />
      {entries.length > 0 ? (
        allDone ? (
          <button type="button" className="queue-button" onClick={() => navigate('/')}>
            Go to the Search page
          </button>
        ) : (
          <button type="button" className="queue-button" onClick={stop}>
            Stop Queue
          </button>
        )
      ) : (
        <p className="queue-empty">{EMPTY_QUEUE_TEXT}</p>
      )}
      <ul className="queue-list">
        {/* By place: a row takes the entry now there, and renders again only if it shows otherwise. */}
        {rows.map((entry, i) => (
          <QueueRow key={i} entry={entry} />
        ))}
      </ul>
    </div>
  )
}
