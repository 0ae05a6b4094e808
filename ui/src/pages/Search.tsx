import { useEffect, useMemo, useRef, useState } from 'react'
import { useNavigate } from 'react-router'
import { invoke } from '../bridge/core'
import { appConfigDir, resolveResource } from '../bridge/system'
import { PageHeader } from '../frame/PageHeader'
import { toast } from '../frame/toasts'
import { PLACEHOLDER_RESOURCES, type Placeholders } from './search/picture'
import { SearchResult, type ResultItem } from './search/SearchResult'
import { createUsageReporter, usageEvent } from './search/usageReporter'
import { useEvents } from '../frame/useEvents'
import './pages.css'

export const RELOAD_SEARCH_PAGE_EVENT = 'reload-search-page'
export const NO_IMAGES_TEXT = 'No images were found. Please rename some images first.'
export const ONBOARDING_ROUTE = '/onboarding'

// What the list shows: the recent renames (plain text) or a search's hits
// (whose texts carry match marks).
interface Shown {
  items: ResultItem[]
  marked: boolean
}

async function resolvePlaceholders(): Promise<Placeholders> {
  const [pdf, word, excel] = await Promise.all([
    resolveResource(PLACEHOLDER_RESOURCES.pdf),
    resolveResource(PLACEHOLDER_RESOURCES.word),
    resolveResource(PLACEHOLDER_RESOURCES.excel),
  ])
  return { pdf, word, excel }
}

export function Search() {
  const navigate = useNavigate()
  const [shown, setShown] = useState<Shown>({ items: [], marked: false })
  const [termMatchCount, setTermMatchCount] = useState(0)
  const [responseTime, setResponseTime] = useState('')
  const [totalIndexed, setTotalIndexed] = useState(0)
  const [configDir, setConfigDir] = useState<string | null>(null)
  const [placeholders, setPlaceholders] = useState<Placeholders | null>(null)
  const [query, setQuery] = useState('')
  // Answers that arrive after the page was left are dropped.
  const shownNow = useRef(true)
  // Each call for the list takes the next number; only the answer of the
  // latest one is shown, so a slow answer never replaces a newer one.
  const lastCall = useRef(0)
  const results = useRef<HTMLUListElement>(null)
  const reporter = useMemo(() => createUsageReporter(), [])

  const isLatest = (call: number) => shownNow.current && call === lastCall.current

  const loadRecent = () => {
    const call = ++lastCall.current
    return invoke('get_recently_renamed_images')
      .then((records) => {
        if (isLatest(call)) setShown({ items: records, marked: false })
      })
      .catch(() => {})
  }

  const count = () =>
    invoke('count_total_images_in_db')
      .then((total) => {
        if (!shownNow.current) return
        setTotalIndexed(total)
        if (total === 0) {
          toast.info(NO_IMAGES_TEXT)
          navigate(ONBOARDING_ROUTE)
        }
      })
      .catch(() => {
        if (shownNow.current) setTotalIndexed(0)
      })

  useEffect(() => {
    shownNow.current = true
    resolvePlaceholders()
      .then((paths) => shownNow.current && setPlaceholders(paths))
      .catch((error) => console.error(error))
    appConfigDir()
      .then((dir) => shownNow.current && setConfigDir(dir))
      .catch((error) => console.error(error))
    void count()
    void loadRecent()
    return () => {
      shownNow.current = false
    }
    // The opening steps run once per visit.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  useEvents({
    [RELOAD_SEARCH_PAGE_EVENT]: () => {
      void loadRecent().then(count)
    },
  })

  const search = (text: string) => {
    setQuery(text)
    if (text === '') {
      void loadRecent()
      return
    }
    const call = ++lastCall.current
    const started = performance.now()
    invoke('search_index', { query: text })
      .then((answer) => {
        if (!isLatest(call)) return
        const rt = `${Math.round(performance.now() - started)} ms`
        setResponseTime(rt)
        setTermMatchCount(answer.total_hits)
        setShown({ items: answer.results, marked: true })
        reporter.report(usageEvent(answer.total_hits, rt, text))
      })
      .catch(() => {})
  }

  // New results start at the top, where the best hits are.
  useEffect(() => {
    if (results.current) results.current.scrollTop = 0
  }, [shown])

  return (
    <div className="page search-page">
      <PageHeader
        title="Search"
        description="Find your files using simple keywords with a fully private, offline search."
      />
      <input
        className="search-box"
        type="text"
        placeholder="Search..."
        autoFocus
        value={query}
        onChange={(e) => search(e.target.value)}
      />
      <div className="info-row">
        <span>response time: {responseTime}</span>
        <span>
          term match found: {termMatchCount} total indexed files: {totalIndexed}
        </span>
      </div>
      {shown.items.length > 0 ? (
        <ul className="results" ref={results}>
          {shown.items.map((item, i) => (
            <SearchResult
              key={`${item.new_file_name_full_path ?? ''}\n${i}`}
              item={item}
              marked={shown.marked}
              configDir={configDir}
              placeholders={placeholders}
            />
          ))}
        </ul>
      ) : null}
    </div>
  )
}
