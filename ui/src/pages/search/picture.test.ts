import { afterEach, describe, expect, it, vi } from 'vitest'
import { pictureSrc, picturePath, type Placeholders } from './picture'

const configDir = '/home/u/.local/share/quillory/'
const placeholders: Placeholders = {
  pdf: '/opt/q/resources/pdf_placeholder.png',
  word: '/opt/q/resources/word_placeholder.png',
  excel: '/opt/q/resources/excel_placeholder.png',
}

afterEach(() => vi.restoreAllMocks())

describe('picture of a result', () => {
  it.each([
    ['/p/cat.png', '/p/cat.png'],
    ['/p/Cat.JPEG', '/p/Cat.JPEG'],
    ['/p/a.jpg', '/p/a.jpg'],
    ['/p/a.WebP', '/p/a.WebP'],
    ['/p/a.gif', '/p/a.gif'],
    ['/p/report.pdf', placeholders.pdf],
    ['/p/letter.docx', placeholders.word],
    ['/p/sheet.xlsx', placeholders.excel],
    ['/p/sheet.XLSX', placeholders.pdf],
    ['/p/letter.Docx', placeholders.pdf],
    ['/p/old.doc', placeholders.pdf],
    ['/p/old.xls', placeholders.pdf],
    ['/p/slides.ppt', placeholders.pdf],
    ['/p/slides.pptx', placeholders.pdf],
    ['/p/clip.mov', `${configDir}thumbnails/videos/clip.mov.jpg`],
    ['/p/Clip Final.MP4', `${configDir}thumbnails/videos/Clip Final.MP4.jpg`],
    ['/p/a.png.webm', `${configDir}thumbnails/videos/a.png.webm.jpg`],
    ['/p/pngfile', `${configDir}thumbnails/videos/pngfile.jpg`],
  ])('%s shows %s', (path, expected) => {
    expect(picturePath(path, configDir, placeholders)).toBe(expected)
  })

  it('a path ending in "/" has no picture and says why on the console', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(picturePath('/p/folder/', configDir, placeholders)).toBeNull()
    expect(errors.mock.calls).toEqual([
      ['No filename found in the provided path.'],
      ['Unsupported file type:', '/p/folder/'],
    ])
  })

  it('waits for the folders it needs, and loads through the asset scheme', () => {
    expect(picturePath('/p/clip.mov', null, placeholders)).toBeNull()
    expect(picturePath('/p/report.pdf', configDir, null)).toBeNull()
    expect(picturePath('/p/cat.png', null, null)).toBe('/p/cat.png')
    expect(pictureSrc('/p/my cat.png', null, null)).toBe('asset://localhost/%2Fp%2Fmy%20cat.png')
    expect(pictureSrc('/p/clip.mov', null, null)).toBeUndefined()
  })
})
