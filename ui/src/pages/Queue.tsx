import { memo, useEffect, useState } from 'react'
import { useLocation, useNavigate } from 'react-router'
import { BaseDirectory, readTextFile, writeTextFile } from '../bridge/fs'
import { PageHeader } from '../frame/PageHeader'
import { toast } from '../frame/toasts'
import { StatusMarks } from './queue/StatusMarks'
import {
  allSucceeded,
  parseQueue,
  queueTitle,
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

// What a row shows. Each event brings the whole queue anew; the rows whose
// entries read the same are not rendered again.
const SHOWN_FIELDS = ['file_name', 'new_file_name', 'error', 'progress', 'success', 'rename_in_progress'] as const
const showsTheSame = (before: { entry: QueueEntry }, after: { entry: QueueEntry }) =>
  SHOWN_FIELDS.every((field) => before.entry[field] === after.entry[field])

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
}, showsTheSame)

export function Queue() {
  const navigate = useNavigate()
  const { search } = useLocation()
  const [entries, setEntries] = useState<QueueEntry[]>([])
  const [allDone, setAllDone] = useState(false)

  // Opening, and again for each new query string.
  useEffect(() => {
    let left = false
    readTextFile(QUEUE_FILE, { dir: BaseDirectory.AppConfig })
      .then((text) => {
        const queue = parseQueue(text)
        if (queue && !left) setEntries(queue)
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
        setEntries(queue)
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
        {entries.map((entry, i) => (
          <QueueRow key={`${entry.file_name}\n${i}`} entry={entry} />
        ))}
      </ul>
    </div>
  )
}
