import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { installFakeBridge, type Answer } from '../test/fakeBridge'
import { Account } from './Account'
import { navigate, renderPage, settle } from './pageTesting'

type Fake = ReturnType<typeof installFakeBridge>

function setUp(version: Answer = { ok: true, value: '0.1.4' }) {
  const fake = installFakeBridge({ calls: { app_version: () => version } })
  renderPage('/account', <Account />)
  return fake
}

const checks = (fake: Fake) => fake.emitted.filter((e) => e.name === 'check-for-update').length
const shownToasts = () => [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent)

describe('the About page', () => {
  it('shows "Account" and the version', async () => {
    setUp()
    await screen.findByText('Version: 0.1.4')
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Account')
    expect(screen.getByText('Manage your account settings and preferences.')).toBeTruthy()
  })

  it('an unreadable version leaves "Version: " alone', async () => {
    setUp({ ok: false, error: 'no version' })
    await settle()
    expect(screen.getByText(/^Version:/).textContent).toBe('Version: ')
  })

  it.each([
    ['an update', [['update-available', { version: '0.2.0' }]], 'Downloading update...'],
    [
      'an update that cannot be installed here',
      [
        ['update-available', { version: '0.2.0', cannot_install: 'Quillory cannot update itself here: /opt' }],
        ['update-status', { status: 'ERROR', error: 'Quillory cannot update itself here: /opt' }],
      ],
      'Quillory cannot update itself here: /opt',
    ],
    ['no newer version', [['update-status', { status: 'UPTODATE', error: null }]], 'You are on the latest version'],
    [
      'other statuses first',
      [
        ['update-status', { status: 'PENDING', error: null }],
        ['update-status', { status: 'UPTODATE', error: null }],
      ],
      'You are on the latest version',
    ],
    ['a failed check', [['update-status', { status: 'ERROR', error: 'network down' }]], null],
  ] as [string, [string, unknown][], string | null][])('Check for Updates with %s', async (_case, answers, shown) => {
    const fake = setUp()
    // The updater answers at once, inside the emit: the page listens first.
    const emit = fake.bridge.emit_event
    fake.bridge.emit_event = (name, payload) => {
      emit(name, payload)
      if (name === 'check-for-update') answers.forEach(([event, value]) => fake.fireEvent(event, value))
    }
    await screen.findByText('Version: 0.1.4')
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' })))
    await waitFor(() => expect(checks(fake)).toBe(1))
    await settle()
    expect(shownToasts()).toEqual(shown === null ? [] : [shown])
    // Decided: later answers of the updater show nothing more.
    fake.fireEvent('update-available', {})
    fake.fireEvent('update-status', { status: 'UPTODATE', error: null })
    await settle()
    expect(shownToasts()).toEqual(shown === null ? [] : [shown])
  })

  it('a check outlives the page, and two presses are answered each', async () => {
    const fake = setUp()
    await screen.findByText('Version: 0.1.4')
    const press = () => act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' })))
    await press()
    await press()
    await waitFor(() => expect(checks(fake)).toBe(2))
    await act(async () => void navigate('/queue'))
    await act(async () => fake.fireEvent('update-status', { status: 'UPTODATE', error: null }))
    await waitFor(() => expect(shownToasts()).toEqual(['You are on the latest version', 'You are on the latest version']))
  })
})
