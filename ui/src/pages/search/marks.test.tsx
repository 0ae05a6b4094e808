import { render } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { Marked } from './marks'

// The rendered markup, so that bold elements and literal text can be told apart.
const html = (text: string) => render(<Marked text={text} />).container.innerHTML

describe('match marks', () => {
  it.each([
    ['plain name', 'plain name'],
    ['<b>c</b><b>a</b>t', '<b>c</b><b>a</b>t'],
    ['my <b>c</b>at.png', 'my <b>c</b>at.png'],
    ['<i>x</i>.png', '&lt;i&gt;x&lt;/i&gt;.png'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['<<b>i</b>>', '&lt;<b>i</b>&gt;'],
    ['<b>a</b> & <script>', '<b>a</b> &amp; &lt;script&gt;'],
    ['open <b>only', 'open &lt;b&gt;only'],
    ['</b>stray', '&lt;/b&gt;stray'],
    ['<b><i>x</i></b>', '<b>&lt;i&gt;x&lt;/i&gt;</b>'],
    ['', ''],
  ])('%s', (text, expected) => {
    expect(html(text)).toBe(expected)
  })
})
