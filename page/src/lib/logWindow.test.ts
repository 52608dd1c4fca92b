import { describe, expect, it } from 'vitest'
import type { LogEvent } from '../types'
import { LogRing } from './logRing'
import { columns, estimateHeight, LineTops, lineOffsets, ROW_PX, visibleRange } from './logWindow'

describe('log window', () => {
  it.each([
    ['abc', 3],
    ['打包完成', 8],
    ['✔ Android APK 打包完成，用时 3s', 31],
    ['', 0],
  ])('%s takes %d columns', (text, n) => expect(columns(text)).toBe(n))

  it.each([
    [{ line: 'x'.repeat(100), level: 'info' }, 100, ROW_PX],
    [{ line: 'x'.repeat(101), level: 'info' }, 100, 2 * ROW_PX],
    [{ line: '', level: 'info' }, 100, ROW_PX],
    [{ line: '$ flutter build apk', level: 'cmd' }, 100, ROW_PX + 6],
    [{ line: '▶ 开始打包 Android APK', level: 'step' }, 10, 3 * ROW_PX + 10],
  ])('estimates %j at %d columns as %d px', (line, perRow, height) => expect(estimateHeight(line, perRow)).toBeCloseTo(height))

  it('finds the lines that touch the view, with the margin around it', () => {
    const offsets = lineOffsets(Array(100).fill(10))
    expect(visibleRange(offsets, 0, 50, 0)).toEqual([0, 5])
    expect(visibleRange(offsets, 55, 50, 0)).toEqual([5, 11])
    expect(visibleRange(offsets, 500, 50, 100)).toEqual([40, 65])
    expect(visibleRange(offsets, 2000, 50, 0)).toEqual([100, 100])
    expect(visibleRange(lineOffsets([]), 0, 50)).toEqual([0, 0])
  })
})

describe('line tops kept across changes of a ring', () => {
  // Every line is as many 10 px rows as its text has characters, a cmd line 6 px more.
  const height = (l: LogEvent) => l.line.length * 10 + (l.level === 'cmd' ? 6 : 0)
  const fresh = (ring: LogRing) => lineOffsets(ring.toArray().map(height))
  const ev = (line: string, level = 'info') => ({ line, level })

  it.each<[string, (ring: LogRing) => void]>([
    ['lines appended', (r) => ['a', 'bb', 'ccc'].forEach((t) => r.push(ev(t)))],
    ['the ring wrapped once', (r) => Array.from({ length: 7 }, (_, i) => r.push(ev('x'.repeat(i + 1))))],
    ['the ring wrapped past all it held', (r) => Array.from({ length: 13 }, (_, i) => r.push(ev('y'.repeat((i % 3) + 1))))],
    ['the newest line replaced', (r) => r.replaceLast(ev('progress line', 'progress'))],
    ['replaced, then wrapped', (r) => { r.replaceLast(ev('zz')); r.push(ev('$ cmd', 'cmd')); r.push(ev('w')) }],
    ['emptied and filled again', (r) => { r.clear(); r.push(ev('new')) }],
  ])('after %s, match tops measured afresh', (_, change) => {
    const ring = new LogRing(5)
    ;['one', 'two', 'three', 'four'].forEach((t) => ring.push(ev(t)))
    const tops = new LineTops()
    tops.update(ring.view(), height)
    change(ring)
    tops.update(ring.view(), height)
    expect(Array.from(tops.offsets)).toEqual(Array.from(fresh(ring)))
  })

  it('moves the later lines when a drawn line measures otherwise', () => {
    const ring = new LogRing(10)
    ;['a', 'b', 'c'].forEach((t) => ring.push(ev(t)))
    const tops = new LineTops()
    tops.update(ring.view(), height)
    tops.measured(1, 25)
    expect(Array.from(tops.offsets)).toEqual([0, 10, 35, 45])
    ring.push(ev('dd'))
    tops.update(ring.view(), height)
    expect(Array.from(tops.offsets)).toEqual([0, 10, 35, 45, 65])
  })

  it('measures a list again only when it is another list', () => {
    const tops = new LineTops()
    const list = [ev('a'), ev('bb')]
    let calls = 0
    const counted = (l: LogEvent) => (calls++, height(l))
    tops.update(list, counted)
    tops.update(list, counted)
    expect(calls).toBe(2)
    tops.update([...list, ev('ccc')], counted)
    expect(Array.from(tops.offsets)).toEqual([0, 10, 30, 60])
  })
})
