// Log buffers: events are collected and drawn every 80 ms, a progress line
// replaces the progress line just before it, and only the last 6,000 lines stay.
//
// The lines live in a ring that a flush changes in place, with one change
// signalled per flush; log panels read the ring through `view` without a
// copy. `lines`, the lines as an array, is made only when asked for, once
// per flush at most.
import { shallowRef } from 'vue'
import { LogRing, type RingView } from '../lib/logRing'
import type { LogEvent } from '../types'

export const FLUSH_MS = 80
export const MAX_LINES = 6000

export interface LogBuffer {
  /** The lines in order; assigning a list replaces them (its last 6,000). */
  lines: LogEvent[]
  /** The lines as they stand, for a log panel; a new view after every change. */
  readonly view: RingView
  push(event: LogEvent): void
}

export function createLogBuffer(): LogBuffer {
  const ring = new LogRing(MAX_LINES)
  // Reading `changes` makes a reader depend on the lines.
  const changes = shallowRef(0)
  let pending: LogEvent[] = []
  let scheduled = false
  let copy: LogEvent[] | undefined
  let view: RingView | undefined

  const changed = () => {
    copy = undefined
    view = undefined
    changes.value++
  }

  const flush = () => {
    scheduled = false
    for (const event of pending) {
      if (event.level === 'progress' && ring.at(-1)?.level === 'progress') ring.replaceLast(event)
      else ring.push(event)
    }
    pending = []
    changed()
  }

  return {
    get lines() {
      void changes.value
      return (copy ??= ring.toArray())
    },
    set lines(list: LogEvent[]) {
      ring.clear()
      for (const event of list.slice(-MAX_LINES)) ring.push(event)
      changed()
    },
    get view() {
      void changes.value
      return (view ??= ring.view())
    },
    push(event: LogEvent) {
      pending.push(event)
      if (!scheduled) {
        scheduled = true
        setTimeout(flush, FLUSH_MS)
      }
    },
  }
}

export const buildLog = createLogBuffer()
export const setupLog = createLogBuffer()
export const aiLog = createLogBuffer()
