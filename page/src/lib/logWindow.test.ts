import { describe, expect, it } from 'vitest'
import { columns, estimateHeight, lineOffsets, ROW_PX, visibleRange } from './logWindow'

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
