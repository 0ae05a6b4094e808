import { fireEvent, screen, waitFor } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { installFakeBridge, type Answer } from '../test/fakeBridge'
import { APP_DIR, DESKTOP_DIR, fakeFiles } from '../test/fakeFiles'
import { renderPage, settle } from './pageTesting'
import { Revert } from './Revert'
import { NAME_ALPHABET, revertFolderName } from './revert/revertFolder'

const REVERT = `${APP_DIR}/revert`
const DONE = 'Revert folder created on your desktop, including all the images with their original names.'

function setUp(files: Record<string, string | null>, calls: Record<string, (args: Record<string, unknown>) => Answer> = {}) {
  const disk = fakeFiles(files)
  const fake = installFakeBridge({ calls: { ...disk.calls, ...calls } })
  renderPage('/help', <Revert />)
  return { disk, fake }
}

const button = () => screen.getByRole('button') as HTMLButtonElement
const madeFolders = (disk: ReturnType<typeof fakeFiles>) =>
  disk.list(DESKTOP_DIR).filter((n) => n.startsWith('RevertQuillory-'))

describe('the random folder name', () => {
  it('takes the low six bits of each of five bytes', () => {
    const bytes = (values: number[]) => () => Uint8Array.from(values)
    expect(revertFolderName(bytes([0, 9, 10, 35, 36]))).toBe('RevertQuillory-09azA')
    expect(revertFolderName(bytes([61, 62, 63, 64, 255]))).toBe('RevertQuillory-Z_-0-')
    expect(revertFolderName(bytes([128 + 10, 192 + 36, 100, 200, 7]))).toBe('RevertQuillory-aAA87')
    expect(NAME_ALPHABET).toHaveLength(64)
    expect(new Set(NAME_ALPHABET).size).toBe(64)
  })

  it('draws from the crypto source', () => {
    const names = new Set(Array.from({ length: 50 }, () => revertFolderName()))
    for (const name of names) expect(name).toMatch(/^RevertQuillory-[0-9a-zA-Z_-]{5}$/)
    expect(names.size).toBe(50)
  })
})

describe('the Revert page', () => {
  it('without a revert folder the button is disabled with "No changes to revert"', async () => {
    setUp({})
    await settle()
    expect(button().disabled).toBe(true)
    expect(button().textContent).toBe('No changes to revert')
  })

  it('copies the top-level files, byte for byte, into a new desktop folder at each press', async () => {
    const { disk } = setUp({ [REVERT]: null, [`${REVERT}/IMG 1.png`]: '\u0089PNG a', [`${REVERT}/é.pdf`]: '%PDF' })
    await waitFor(() => expect(button().disabled).toBe(false))
    expect(button().textContent).toBe('Paste my latest queued files on the desktop')
    fireEvent.click(button())
    await screen.findByText(DONE)
    fireEvent.click(button())
    await waitFor(() => expect(madeFolders(disk)).toHaveLength(2))
    for (const folder of madeFolders(disk)) {
      expect(disk.list(`${DESKTOP_DIR}/${folder}`)).toEqual(['IMG 1.png', 'é.pdf'])
      expect(disk.read(`${DESKTOP_DIR}/${folder}/IMG 1.png`)).toBe('\u0089PNG a')
    }
    expect(disk.read(`${REVERT}/é.pdf`)).toBe('%PDF')
  })

  it('an empty revert folder makes an empty desktop folder and still succeeds', async () => {
    const { disk } = setUp({ [REVERT]: null })
    await waitFor(() => expect(button().disabled).toBe(false))
    fireEvent.click(button())
    await screen.findByText(DONE)
    const [folder] = madeFolders(disk)
    expect(disk.list(`${DESKTOP_DIR}/${folder}`)).toEqual([])
  })

  it('a subfolder fails its copy after the files listed before it were copied', async () => {
    const { disk } = setUp({ [REVERT]: null, [`${REVERT}/a.png`]: 'a', [`${REVERT}/sub`]: null, [`${REVERT}/z.png`]: 'z' })
    await waitFor(() => expect(button().disabled).toBe(false))
    fireEvent.click(button())
    await screen.findByText(`Failed to copy revert folder to desktop: failed to copy ${REVERT}/sub: Is a directory`)
    const [folder] = madeFolders(disk)
    expect(disk.list(`${DESKTOP_DIR}/${folder}`)).toEqual(['a.png'])
  })

  it('a revert folder gone before the press says so', async () => {
    const { disk } = setUp({ [REVERT]: null })
    await waitFor(() => expect(button().disabled).toBe(false))
    disk.remove(REVERT)
    fireEvent.click(button())
    await screen.findByText('Revert directory does not exist.')
    expect(madeFolders(disk)).toEqual([])
  })

  it('without a desktop folder says so', async () => {
    const { disk } = setUp({ [REVERT]: null }, { path_desktop_dir: () => ({ ok: false, error: 'no desktop' }) })
    await waitFor(() => expect(button().disabled).toBe(false))
    fireEvent.click(button())
    await screen.findByText('Desktop directory not found.')
    expect(disk.writes).toEqual([])
  })
})
