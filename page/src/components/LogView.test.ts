import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { LogRing } from '../lib/logRing'
import type { LogEvent } from '../types'
import LogView from './LogView.vue'

// happy-dom does no layout: give the panel a fixed content and visible height.
function fakeScrolling(el: HTMLElement, scrollHeight: number, clientHeight: number) {
  let top = 0
  Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => scrollHeight })
  Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => clientHeight })
  Object.defineProperty(el, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = v) })
}

const lines = (n: number): LogEvent[] => Array.from({ length: n }, (_, i) => ({ line: `line ${i}`, level: 'info' }))

describe('LogView', () => {
  it('shows its empty text, by default "暂无输出"', () => {
    expect(mount(LogView, { props: { lines: [] } }).get('.log-empty').text()).toBe('暂无输出')
    expect(mount(LogView, { props: { lines: [], empty: '点击「开始打包」后' } }).get('.log-empty').text()).toBe('点击「开始打包」后')
  })

  it('draws one block per line carrying its level, at the given height', () => {
    const view = mount(LogView, { props: { lines: [{ line: '$ flutter build apk', level: 'cmd' }, { line: 'x', level: 'error' }], height: 340 } })
    expect(view.findAll('.log-line').map((l) => l.classes())).toEqual([['log-line', 'cmd'], ['log-line', 'error']])
    expect((view.element as HTMLElement).style.height).toBe('340px')
  })

  it.each([
    [39, true],
    [40, false],
  ])('with the user %d px above the bottom, follows new lines: %s', async (distance, follows) => {
    const view = mount(LogView, { props: { lines: lines(50) } })
    const el = view.element as HTMLElement
    fakeScrolling(el, 1000, 260)
    el.scrollTop = 1000 - 260 - distance
    await view.trigger('scroll')
    await view.setProps({ lines: lines(51) })
    await nextTick()
    expect(el.scrollTop).toBe(follows ? 1000 : 1000 - 260 - distance)
  })

  it('draws only the lines near the screen, the end while following', async () => {
    const view = mount(LogView, { props: { lines: [] } })
    const el = view.element as HTMLElement
    const many = lines(6000)
    Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => 6000 * 19.2 + 24 })
    Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => 260 })
    await view.setProps({ lines: many })
    await nextTick()
    await nextTick()
    const drawn = view.findAll('.log-line').map((l) => l.text())
    expect(drawn.length).toBeLessThan(200)
    expect(drawn.at(-1)).toBe('line 5999')
    const [above, below] = view.findAll('.spacer').map((s) => parseFloat((s.element as HTMLElement).style.height))
    expect(above + below + drawn.length * 19.2).toBeCloseTo(6000 * 19.2)
  })

  it('resumes following when the user scrolls back near the end', async () => {
    const view = mount(LogView, { props: { lines: lines(50) } })
    const el = view.element as HTMLElement
    fakeScrolling(el, 1000, 260)
    el.scrollTop = 100
    await view.trigger('scroll')
    await view.setProps({ lines: lines(51) })
    expect(el.scrollTop).toBe(100)
    el.scrollTop = 730
    await view.trigger('scroll')
    await view.setProps({ lines: lines(52) })
    await nextTick()
    expect(el.scrollTop).toBe(1000)
  })
})

describe('LogView over a ring', () => {
  const ringOf = (n: number, capacity = 100) => {
    const ring = new LogRing(capacity)
    for (let i = 0; i < n; i++) ring.push({ line: `line ${i}`, level: 'info' })
    return ring
  }

  it('draws the newest lines of a ring that wrapped while following, and keeps the place when scrolled up', async () => {
    const ring = ringOf(250)
    const view = mount(LogView, { props: { lines: ring.view() } })
    const el = view.element as HTMLElement
    fakeScrolling(el, 100 * 19.2 + 24, 260)
    await view.setProps({ lines: ring.view() })
    await nextTick()
    expect(view.findAll('.log-line').at(-1)!.text()).toBe('line 249')
    el.scrollTop = 0
    await view.trigger('scroll')
    for (let i = 250; i < 260; i++) ring.push({ line: `line ${i}`, level: 'info' })
    await view.setProps({ lines: ring.view() })
    await nextTick()
    expect(el.scrollTop).toBe(0)
    expect(view.findAll('.log-line')[0].text()).toBe('line 160')
  })

  it('draws a very long line whole, in one block', async () => {
    const ring = ringOf(3)
    const long = 'x'.repeat(200_000)
    ring.push({ line: long, level: 'stderr' })
    const view = mount(LogView, { props: { lines: ring.view() } })
    await nextTick()
    const blocks = view.findAll('.log-line')
    expect(blocks.at(-1)!.text()).toHaveLength(long.length)
    expect(blocks.at(-1)!.classes()).toContain('stderr')
  })
})
