import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type Answer } from '../test/fakeBridge'
import { Help, WEBSITE_URL } from './Help'
import { currentPath, navigate, renderPage, settle } from './pageTesting'

function setUp(resolve: (path: string) => Answer = (path) => ({ ok: true, value: `/opt/q/${path}` })) {
  return installFakeBridge({
    calls: {
      path_resolve_resource: (args) => resolve(String(args.path)),
      shell_open: () => ({ ok: true, value: null }),
    },
  })
}

const congratulations =
  'Congratulations! You have successfully added your files to the queue for renaming.'

afterEach(() => vi.restoreAllMocks())

describe('the Help page', () => {
  it('shows the two steps with their pictures and the closing line', async () => {
    const fake = setUp()
    renderPage('/onboarding', <Help />)
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(
      'Easily rename your files with just a few clicks',
    )
    expect(screen.getByText('We integrated Quillory with the Finder app, making renaming files a breeze.')).toBeTruthy()
    expect(screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent)).toEqual([
      'Select the files in the finder',
      "Click 'Rename Selected' under the 'Quillory' icon in the top menu bar.",
    ])
    expect([...document.querySelectorAll('.help-badge')].map((b) => b.textContent)).toEqual(['1', '2'])
    await waitFor(() =>
      expect(screen.getAllByAltText('Select files').map((img) => img.getAttribute('src'))).toEqual([
        'asset://localhost/' + encodeURIComponent('/opt/q/resources/select_files.png'),
        'asset://localhost/' + encodeURIComponent('/opt/q/resources/rename.png'),
      ]),
    )
    const closing = screen.getByText(/^Any problems\?/)
    expect(closing.textContent).toBe(
      'Any problems? Contact us through our website chat (response within 48 hours).',
    )
    fireEvent.click(screen.getByRole('link', { name: 'website chat' }))
    await waitFor(() =>
      expect(fake.called[fake.called.length - 1]).toEqual({ name: 'shell_open', args: { address: WEBSITE_URL } }),
    )
    expect(currentPath()).toBe('/onboarding')
    expect(WEBSITE_URL).toMatch(/^https:\/\/\w/)
  })

  it('leaves a picture empty when it cannot be resolved', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    setUp((path) =>
      path.endsWith('rename.png') ? { ok: false, error: 'no resource' } : { ok: true, value: `/r/${path}` },
    )
    renderPage('/onboarding', <Help />)
    await waitFor(() => expect(errors).toHaveBeenCalledWith('no resource'))
    const [first, second] = screen.getAllByAltText('Select files')
    await waitFor(() => expect(first.getAttribute('src')).toContain('select_files.png'))
    expect(second.getAttribute('src')).toBeNull()
  })

  it.each([[[]], [[{ file_name: '/d/a.png', new_file_name: 'Yet to be renamed' }]]])(
    'files in the queue (%j) move it to the Queue page with the congratulation',
    async (payload) => {
      const fake = setUp()
      renderPage('/onboarding', <Help />)
      await settle()
      await act(async () => fake.fireEvent('rename-selected-files', payload))
      await waitFor(() => expect(currentPath()).toBe('/queue?onboarding=true'))
      await screen.findByText(congratulations)
    },
  )

  it('stops listening once left', async () => {
    const fake = setUp()
    renderPage('/onboarding', <Help />)
    for (const to of ['/', '/onboarding', '/account']) {
      await settle()
      act(() => navigate(to))
    }
    await screen.findByText('elsewhere')
    await act(async () => fake.fireEvent('rename-selected-files', []))
    expect(currentPath()).toBe('/account')
    expect(screen.queryByText(congratulations)).toBeNull()
  })
})
