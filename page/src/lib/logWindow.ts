// A log panel draws only the lines near what is on screen: laying out
// thousands of wrapped lines on every flush cannot keep up with a fast build.
// Lines not yet drawn are given an estimated height from their length; drawn
// ones keep the height they were measured at.
import type { LogEvent } from '../types'
import { isRingView, type LogLines, type RingView } from './logRing'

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
export function estimateHeight(line: LogEvent, perRow: number): number {
  return Math.max(1, Math.ceil(columns(line.line) / Math.max(1, perRow))) * ROW_PX + spaceAbove(line.level)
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

/**
 * The tops of a panel's lines, kept from one change of the lines to the
 * next. Lines read from a ring (see logRing) are measured once: a change
 * drops the lines that left the ring, measures the new ones and the newest
 * one when it was replaced; any other list is measured anew when it is
 * another list.
 */
export class LineTops {
  private buf: Float64Array = new Float64Array(1)
  private n = 0
  private source: unknown
  private epoch = -1
  private first = 0
  private last: LogEvent | undefined

  /** tops[i] is the top of line i; tops[n] the height of all lines. */
  get offsets(): Float64Array {
    return this.buf.subarray(0, this.n + 1)
  }

  /** Forgets every height, as after a change of the panel's width. */
  reset(): void {
    this.source = undefined
  }

  update(lines: LogLines, height: (line: LogEvent) => number): void {
    if (isRingView(lines)) {
      if (lines.ring === this.source && lines.epoch === this.epoch && this.n > 0 && lines.start < this.first + this.n) {
        this.follow(lines, height)
        return
      }
      this.source = lines.ring
      this.epoch = lines.epoch
      this.first = lines.start
    } else {
      if (lines === this.source) return
      this.source = lines
    }
    const heights = new Float64Array(lines.length)
    for (let i = 0; i < lines.length; i++) heights[i] = height(lines.at(i)!)
    this.buf = lineOffsets(heights)
    this.n = lines.length
    this.last = lines.at(-1)
  }

  // The same ring, moved on: its oldest lines may have left it, its newest
  // may have been replaced, new ones may follow.
  private follow(lines: RingView, height: (line: LogEvent) => number): void {
    const dropped = lines.start - this.first
    if (dropped > 0) {
      const base = this.buf[dropped]
      this.buf.copyWithin(0, dropped, this.n + 1)
      this.n -= dropped
      for (let i = 0; i <= this.n; i++) this.buf[i] -= base
    }
    if (lines.at(this.n - 1) !== this.last) this.buf[this.n] = this.buf[this.n - 1] + height(lines.at(this.n - 1)!)
    if (lines.length + 1 > this.buf.length) {
      const grown = new Float64Array(Math.max(lines.length + 1, this.buf.length * 2))
      grown.set(this.buf.subarray(0, this.n + 1))
      this.buf = grown
    }
    for (let i = this.n; i < lines.length; i++) this.buf[i + 1] = this.buf[i] + height(lines.at(i)!)
    this.n = lines.length
    this.first = lines.start
    this.last = lines.at(-1)
  }

  /** Line i was drawn `height` high: moves every later line. */
  measured(i: number, height: number): void {
    const delta = height - (this.buf[i + 1] - this.buf[i])
    for (let j = i + 1; j <= this.n; j++) this.buf[j] += delta
  }
}
