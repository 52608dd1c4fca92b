// The lines of a log kept in a ring of fixed capacity: appending to a full
// ring overwrites its oldest line, so a log that keeps its last few
// thousand lines never copies them. Lines are counted from the first one
// appended since the ring was last emptied; `start` is the number of the
// oldest line still held.
import type { LogEvent } from '../types'

/** What a log panel reads: arrays are such lists, and so are ring views. */
export interface LogLines {
  readonly length: number
  at(index: number): LogEvent | undefined
}

/**
 * The lines of a ring as they stood when the view was taken. A view reads
 * the ring itself, so it is to be read before the ring changes again.
 */
export interface RingView extends LogLines {
  readonly ring: LogRing
  /** The ring's emptying count when the view was taken. */
  readonly epoch: number
  /** Number of the view's first line. */
  readonly start: number
}

export function isRingView(lines: LogLines): lines is RingView {
  return (lines as RingView).ring instanceof LogRing
}

export class LogRing {
  private slots: (LogEvent | undefined)[] = []
  private first = 0
  private count = 0
  private emptied = 0

  constructor(readonly capacity: number) {}

  get length(): number {
    return this.count
  }

  /** The line numbered `n`, while the ring holds it. */
  line(n: number): LogEvent | undefined {
    if (n < this.first || n >= this.first + this.count) return undefined
    return this.slots[n % this.capacity]
  }

  at(index: number): LogEvent | undefined {
    if (index < 0) index += this.count
    return index >= 0 && index < this.count ? this.slots[(this.first + index) % this.capacity] : undefined
  }

  push(event: LogEvent): void {
    const end = this.first + this.count
    this.slots[end % this.capacity] = event
    if (this.count < this.capacity) this.count++
    else this.first++
  }

  /** Puts `event` in place of the newest line. */
  replaceLast(event: LogEvent): void {
    if (this.count > 0) this.slots[(this.first + this.count - 1) % this.capacity] = event
  }

  clear(): void {
    this.slots = []
    this.first = 0
    this.count = 0
    this.emptied++
  }

  view(): RingView {
    const { first, count, emptied } = this
    return {
      ring: this,
      epoch: emptied,
      start: first,
      length: count,
      at: (index) => this.line(first + (index < 0 ? index + count : index)),
    }
  }

  toArray(): LogEvent[] {
    const out = new Array<LogEvent>(this.count)
    for (let i = 0; i < this.count; i++) out[i] = this.slots[(this.first + i) % this.capacity]!
    return out
  }
}
