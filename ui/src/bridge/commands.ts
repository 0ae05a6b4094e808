// The native commands the pages call: name, named arguments, answer.

// One row of the history as the recent list answers it.
export interface HistoryRecord {
  id: number
  old_file_name: string
  new_file_name: string
  ocr_texts: string
  image_understanding: string
  keywords: string
  new_file_name_full_path: string
  created_at: string
}

// One hit of a search; the five texts carry "<b>" marks around matched characters.
export interface SearchHit {
  new_file_name: string
  old_file_name: string
  ocr_texts: string
  image_understanding: string
  keywords: string
  new_file_name_full_path: string | null
  created_at: string
  score: number
}

export interface SearchAnswer {
  results: SearchHit[]
  total_hits: number
}

export type NoArgs = Record<string, never>

export interface Commands {
  is_build_vendara: { args: NoArgs; answer: boolean }
  count_total_images_in_db: { args: NoArgs; answer: number }
  get_recently_renamed_images: { args: NoArgs; answer: HistoryRecord[] }
  search_index: { args: { query: string }; answer: SearchAnswer }
  open_file_in_finder: { args: { filePath: string }; answer: null }
}

export type CommandName = keyof Commands
export type CommandArgs<C extends CommandName> = Commands[C]['args']
export type CommandAnswer<C extends CommandName> = Commands[C]['answer']

// The argument list of a call: none for a command without arguments.
export type ArgsParameter<A> = [A] extends [NoArgs] ? [args?: A] : [args: A]
