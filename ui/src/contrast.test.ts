import { describe, expect, it } from 'vitest'
import pageStyles from './pages/pages.css?raw'
import frameStyles from './styles.css?raw'

// The colours the style sheets give, by selector and property.
const sheets = [frameStyles, pageStyles].map((text) => text.replace(/\/\*[\s\S]*?\*\//g, ''))

function declared(selector: string, property: string): string | undefined {
  for (const sheet of sheets) {
    for (const rule of sheet.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
      const selectors = rule[1].split(',').map((s) => s.replace(/\/\*[\s\S]*?\*\//g, '').trim())
      if (!selectors.includes(selector)) continue
      const found = rule[2].match(new RegExp(`(?:^|;)\\s*${property}\\s*:\\s*([^;]+)`))
      if (found) return found[1].trim()
    }
  }
  return undefined
}

// WCAG 2 relative luminance and contrast ratio of two #rgb or #rrggbb colours.
function luminance(hex: string): number {
  const digits = hex.replace('#', '')
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(full.slice(i, i + 2), 16) / 255
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}
const ratio = (a: string, b: string) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

describe('notes and placeholders', () => {
  it.each([
    ['placeholder in a box', '.text-box::placeholder', '.text-box'],
    ['placeholder in a disabled box', '.text-box::placeholder', '.text-box:disabled'],
    ['text of a disabled box', '.text-box:disabled', '.text-box:disabled'],
    ['disabled button', '.action-button:disabled', '.action-button:disabled'],
  ])('%s reads at 4.5:1 or better', (_, foreground, background) => {
    const color = declared(foreground, 'color')
    const behind = declared(background, 'background')
    expect(color).toMatch(/^#[0-9a-f]{3,6}$/i)
    expect(behind).toMatch(/^#[0-9a-f]{3,6}$/i)
    expect(ratio(color!, behind!)).toBeGreaterThanOrEqual(4.5)
  })

  it.each(['.field-note', '.page-description', '.queue-text', '.watch-fields.off'])(
    '%s on the page background reads at 4.5:1 or better',
    (selector) => {
      expect(ratio(declared(selector, 'color')!, declared(':root', 'background')!)).toBeGreaterThanOrEqual(4.5)
    },
  )

  it('disabled boxes and fields are not faded, which would undo the ratios', () => {
    for (const selector of ['.text-box:disabled', '.watch-fields.off', '.text-box::placeholder'])
      expect(declared(selector, 'opacity') ?? '1').toBe('1')
  })
})

describe('the drag strip', () => {
  it('ends where the scroll bars begin', () => {
    expect(declared('.drag-strip', 'right')).toBe('var(--scroll-bar-width)')
    expect(declared('::-webkit-scrollbar', 'width')).toBe('var(--scroll-bar-width)')
    expect(declared(':root', '--scroll-bar-width')).toMatch(/^\d+px$/)
  })
})
