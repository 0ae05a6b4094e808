import { useEffect, useState, type ReactNode } from 'react'
import { BaseDirectory, exists, readTextFile, writeTextFile } from '../bridge/fs'
import { desktopDir, relaunch } from '../bridge/system'
import { Icon } from '../frame/icons'
import { PageHeader } from '../frame/PageHeader'
import { Switch } from '../frame/Switch'
import { toast } from '../frame/toasts'
import { readShortcut, saveShortcut, SUGGESTIONS, type Suggestion } from './preferences/shortcut'
import { disableWatch, enableWatch, firstWatched, readWatchFile } from './preferences/watch'
import './pages.css'

export const PROMPT_FILE = 'custom_prompt.txt'
export const LOAD_SHORTCUT_FAILED_TEXT = 'Error loading shortcut preference'
export const RESTART_TEXT = 'Please restart the app, if changes want to take effect'

// The desktop folder as the folder box takes it, without its trailing "/".
const withoutTrailingSlash = (folder: string) => (folder.length > 1 ? folder.replace(/\/$/, '') : folder)

// Says a save is done with a success toast, then runs after; a failure goes to failed.
function afterSave(
  saving: Promise<unknown>,
  done: string,
  after: () => void = () => {},
  failed: (error: unknown) => void = (error) => console.error(error),
) {
  saving.then(() => {
    toast.success(done)
    after()
  }, failed)
}

// One section of the page: its header, its form and what stands below the form.
function PreferenceSection({
  title,
  description,
  onSubmit,
  children,
  below,
}: {
  title: string
  description: string
  onSubmit: () => void
  children: ReactNode
  below?: ReactNode
}) {
  return (
    <section className="preference-section">
      <PageHeader title={title} description={description} />
      <form
        className="preference-form"
        onSubmit={(e) => {
          e.preventDefault()
          onSubmit()
        }}
      >
        {children}
      </form>
      {below}
    </section>
  )
}

function SaveButton() {
  return (
    <button type="submit" className="action-button">
      Save
    </button>
  )
}

function RestartLine() {
  return (
    <button type="button" className="restart-line" onClick={() => relaunch().catch(() => {})}>
      <Icon name="refresh" />
      <span>{RESTART_TEXT}</span>
    </button>
  )
}

// "Cmd + Shift + U" with its last letter in bold.
function Remember({ heading }: { heading: string }) {
  return (
    <>
      {heading.slice(0, -1)}
      <b>{heading.slice(-1)}</b>
    </>
  )
}

function SuggestionCard({ suggestion, onPick }: { suggestion: Suggestion; onPick: () => void }) {
  return (
    <button type="button" className="suggestion" onClick={onPick}>
      <span className="suggestion-heading">{suggestion.heading}</span>
      <span className="suggestion-remember">Remember it this way:</span>
      <span className="suggestion-letter">
        <Remember heading={suggestion.heading} />
      </span>
      <span className="suggestion-description">{suggestion.description}</span>
    </button>
  )
}

function ShortcutSection() {
  const [shortcut, setShortcut] = useState('')
  const [saved, setSaved] = useState(false)

  useEffect(() => {
    let left = false
    readShortcut()
      .then((saved) => {
        if (!left && saved !== null) setShortcut(saved)
      })
      .catch((error) => {
        console.error(LOAD_SHORTCUT_FAILED_TEXT, error)
        if (!left) toast.error(LOAD_SHORTCUT_FAILED_TEXT)
      })
    return () => {
      left = true
    }
  }, [])

  const save = (accelerator: string, description?: string) => {
    setShortcut(accelerator)
    afterSave(
      saveShortcut(accelerator, description),
      'Shortcut registered',
      () => setSaved(true),
      (text) => toast.error(String(text)),
    )
  }

  const suggestions = (
    <>
      <h2 className="suggestions-title">Suggestions</h2>
      <div className="suggestions">
        {SUGGESTIONS.map((suggestion) => (
          <SuggestionCard
            key={suggestion.accelerator}
            suggestion={suggestion}
            onPick={() => save(suggestion.accelerator, suggestion.description)}
          />
        ))}
      </div>
    </>
  )

  return (
    <PreferenceSection
      title="Shortcut"
      description="Configure the shortcut to rename the file."
      onSubmit={() => save(shortcut)}
      below={suggestions}
    >
      <label className="field-label" htmlFor="shortcut">
        Enter rename shortcut (Cmd = ⌘, Option = ⌥, Ctrl = ⌃)
      </label>
      <div className="field-row">
        <input
          id="shortcut"
          className="text-box shortcut-box"
          type="text"
          placeholder="Type your shortcut, e.g., Cmd+Shift+R"
          value={shortcut}
          onChange={(e) => setShortcut(e.target.value)}
        />
        <SaveButton />
      </div>
      {shortcut === '' ? <p className="field-note">For example: Cmd+Shift+R</p> : null}
      {saved ? <RestartLine /> : null}
    </PreferenceSection>
  )
}

function WatchSection() {
  const [enabled, setEnabled] = useState(false)
  const [folder, setFolder] = useState('')
  const [prefix, setPrefix] = useState('')
  const [desktop, setDesktop] = useState<string | null>(null)
  const [saved, setSaved] = useState(false)

  useEffect(() => {
    let left = false
    desktopDir()
      .then((dir) => !left && setDesktop(withoutTrailingSlash(dir)))
      .catch((error) => console.error(error))
    readWatchFile()
      .then((content) => {
        const watched = firstWatched(content)
        if (left || watched === null) return
        setFolder(watched.folderPath)
        setEnabled(true)
        if (watched.fileNameStartsWith !== '') setPrefix(watched.fileNameStartsWith)
      })
      .catch((error) => console.error(error))
    return () => {
      left = true
    }
  }, [])

  const addDesktop = () => {
    if (desktop === null) toast.error('Desktop folder not found.')
    else setFolder(desktop)
  }

  // A file that cannot be read, parsed or written stops the save without a message.
  const submit = () => {
    if (!enabled) {
      afterSave(disableWatch(), 'Auto rename disabled', () => setSaved(false))
      return
    }
    if (folder === '') {
      toast.error('Please enter a folder path')
      return
    }
    afterSave(enableWatch({ folderPath: folder, fileNameStartsWith: prefix }), 'Preferences saved.', () =>
      setSaved(true),
    )
  }

  return (
    <PreferenceSection
      title="Automatically rename files when they are created"
      description="Please enable this feature if you want to automatically rename files when they are created."
      onSubmit={submit}
    >
      <Switch label="Enable watch folder" checked={enabled} onChange={setEnabled} />
      <div className={enabled ? 'watch-fields' : 'watch-fields off'}>
        <label className="field-label" htmlFor="watch-folder">
          Enter folder path
        </label>
        <input
          id="watch-folder"
          className="text-box half"
          type="text"
          placeholder="ex: /Users/Name/Desktop"
          value={folder}
          onChange={(e) => setFolder(e.target.value)}
        />
        <button type="button" className="link-button" onClick={addDesktop}>
          Add desktop folder
        </button>
        <label className="field-label" htmlFor="watch-prefix">
          Only rename if the image name starts with
        </label>
        <input
          id="watch-prefix"
          className="text-box half"
          type="text"
          placeholder="ex: Screenshot"
          value={prefix}
          onChange={(e) => setPrefix(e.target.value)}
        />
        <p className="field-note">Leave empty to rename all files</p>
      </div>
      <SaveButton />
      {saved ? <RestartLine /> : null}
    </PreferenceSection>
  )
}

function PromptSection() {
  const [prompt, setPrompt] = useState('')

  useEffect(() => {
    let left = false
    exists(PROMPT_FILE, { dir: BaseDirectory.AppConfig })
      .then((found) => (found ? readTextFile(PROMPT_FILE, { dir: BaseDirectory.AppConfig }) : null))
      .then((text) => {
        if (!left && text !== null) setPrompt(text)
      })
      .catch((error) => console.error(error))
    return () => {
      left = true
    }
  }, [])

  const submit = () =>
    afterSave(writeTextFile(PROMPT_FILE, prompt, { dir: BaseDirectory.AppConfig }), 'Custom prompt saved')

  return (
    <PreferenceSection
      title="Rename preference"
      description="Here you can customize the rename prompt."
      onSubmit={submit}
    >
      <p className="prompt-text">
        Your custom prompt will be added to our base prompt, which also includes today's date, filename, file
        creation timestamp, and image dimensions.
      </p>
      <p className="prompt-text">Here are some example filename prompts you can add:</p>
      <ul className="prompt-examples">
        <li>If possible, detect the place and use this format: "Country Place name.extension."</li>
        <li>Don't use underscores</li>
      </ul>
      <textarea
        className="text-box prompt-box"
        placeholder="ex: - Don't use underscores"
        value={prompt}
        onChange={(e) => setPrompt(e.target.value)}
      />
      <SaveButton />
    </PreferenceSection>
  )
}

export function Preferences() {
  return (
    <div className="page preferences-page">
      <ShortcutSection />
      <hr className="divider" />
      <WatchSection />
      <hr className="divider" />
      <PromptSection />
    </div>
  )
}
