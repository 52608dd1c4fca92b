// A log panel draws only the lines near what is on screen: laying out
// thousands of wrapped lines on every flush cannot keep up with a fast build.
// Lines not yet drawn are given an estimated height from their length; drawn
// ones keep the height they were measured at.
import type { LogEvent } from '../types'

export const ROW_PX = 12 * 1.6
export const OVERSCAN_PX = 600
const SPACE_ABOVE: Record<string, number> = { cmd: 6, step: 10 }

// Columns a text takes in a monospaced font: wide (East Asian) characters take two.
export function columns(text: string): number {
  let n = 0
  for (const ch of text) {
    const c = ch.codePointAt(0) ?? 0
    n += c >= 0x1100 && (c <= 0x115f || (c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) || c >= 0x1f300) ? 2 : 1
  }
  return n
}

export function spaceAbove(level: string): number {
  return SPACE_ABOVE[level] ?? 0
}

// Height with the space above, for a panel `perRow` columns wide.
export function estimateHeight(line: LogEvent, perRow: number, cols = columns(line.line)): number {
  return Math.max(1, Math.ceil(cols / Math.max(1, perRow))) * ROW_PX + spaceAbove(line.level)
}

// offsets[i] is the top of line i; offsets[n] the height of all lines.
export function lineOffsets(heights: ArrayLike<number>): Float64Array {
  const offsets = new Float64Array(heights.length + 1)
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i] + heights[i]
  return offsets
}

// The lines [start, end) to draw for a view from `top` that is `height` high.
export function visibleRange(offsets: Float64Array, top: number, height: number, overscan = OVERSCAN_PX): [number, number] {
  const n = offsets.length - 1
  const from = top - overscan
  const to = top + height + overscan
  let lo = 0
  let hi = n
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (offsets[mid + 1] <= from) lo = mid + 1
    else hi = mid
  }
  let end = lo
  while (end < n && offsets[end] < to) end++
  return [lo, end]
}
