import type { ReactNode } from 'react'
import { invoke } from '../../bridge/core'
import { renameTimeText } from './ago'
import { Marked } from './marks'
import { pictureSrc, type Placeholders } from './picture'

// The fields of a History record or a Search hit that a result row shows.
export interface ResultItem {
  new_file_name_full_path: string | null
  created_at: string
  new_file_name: string
  old_file_name: string
  image_understanding: string
  ocr_texts: string
  keywords: string
}

const NONE_TEXT = 'None'

// A hit without a path has nothing to reveal.
function reveal(path: string | null) {
  if (path === null) return
  invoke('open_file_in_finder', { filePath: path }).catch(() => {})
}

// A value as text; with `marked` the search's "<b>" marks show as bold.
function Value({ text, marked }: { text: string | null | undefined; marked: boolean }) {
  const value = text ?? ''
  return marked ? <Marked text={value} /> : <>{value}</>
}

function Line({ label, children, onClick }: { label: string; children: ReactNode; onClick?: () => void }) {
  return (
    <div className="result-line" onClick={onClick}>
      <span className="result-label">{label}</span> {children}
    </div>
  )
}

export function SearchResult({
  item,
  marked,
  configDir,
  placeholders,
  now,
}: {
  item: ResultItem
  marked: boolean
  configDir: string | null
  placeholders: Placeholders | null
  now?: Date
}) {
  const open = () => reveal(item.new_file_name_full_path)
  return (
    <li className="result">
      <div className="result-picture" onClick={open}>
        <img
          src={pictureSrc(item.new_file_name_full_path, configDir, placeholders)}
          alt="search-result"
          width={150}
          height={150}
        />
        <div className="result-time">{renameTimeText(item.created_at, now)}</div>
      </div>
      <div className="result-text">
        <Line label="Current file name:" onClick={open}>
          <span className="result-new-name">
            <Value text={item.new_file_name} marked={marked} />
          </span>
        </Line>
        <Line label="Old file name:">
          <span className="result-old-name">
            <Value text={item.old_file_name} marked={marked} />
          </span>
        </Line>
        <Line label="Image description:">
          <Value text={item.image_understanding} marked={marked} />
        </Line>
        <Line label="OCR:">
          {item.ocr_texts ? <Value text={item.ocr_texts} marked={marked} /> : NONE_TEXT}
        </Line>
        <Line label="Keywords:">
          {item.keywords ? <Value text={item.keywords} marked={marked} /> : NONE_TEXT}
        </Line>
      </div>
    </li>
  )
}
