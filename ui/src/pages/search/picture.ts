import { convertFileSrc } from '../../bridge/core'

export const PLACEHOLDER_RESOURCES = {
  pdf: 'resources/pdf_placeholder.png',
  word: 'resources/word_placeholder.png',
  excel: 'resources/excel_placeholder.png',
} as const

// Resolved local paths of the three placeholder pictures.
export type Placeholders = Record<keyof typeof PLACEHOLDER_RESOURCES, string>

export const NO_FILE_NAME_TEXT = 'No filename found in the provided path.'
export const UNSUPPORTED_TEXT = 'Unsupported file type:'

const IMAGE_ENDING = /\.(png|jpeg|jpg|webp|gif)$/i
const DOCUMENT_ENDING = /\.(doc|docx|pdf|xls|xlsx|ppt|pptx)$/i

// The local file shown for a result: the image itself, a document placeholder,
// or the video's thumbnail. Null when there is none yet (folders not resolved)
// or none at all (a path ending in "/").
export function picturePath(
  fullPath: string | null | undefined,
  configDir: string | null,
  placeholders: Placeholders | null,
): string | null {
  const path = fullPath ?? ''
  if (IMAGE_ENDING.test(path)) return path
  if (DOCUMENT_ENDING.test(path)) {
    if (!placeholders) return null
    // The placeholder goes by the extension exactly as written.
    const extension = path.slice(path.lastIndexOf('.') + 1)
    if (extension === 'docx') return placeholders.word
    if (extension === 'xlsx') return placeholders.excel
    return placeholders.pdf
  }
  const fileName = path.split('/').pop()
  if (!fileName) {
    console.error(NO_FILE_NAME_TEXT)
    console.error(UNSUPPORTED_TEXT, path)
    return null
  }
  if (configDir === null) return null
  return `${configDir}thumbnails/videos/${fileName}.jpg`
}

// The address the web view loads for a result's picture.
export function pictureSrc(
  fullPath: string | null | undefined,
  configDir: string | null,
  placeholders: Placeholders | null,
): string | undefined {
  const path = picturePath(fullPath, configDir, placeholders)
  return path === null ? undefined : convertFileSrc(path)
}
