// Log buffers: events are collected and drawn every 80 ms, a progress line
// replaces the progress line just before it, and only the last 6,000 lines stay.
import { shallowReactive } from 'vue'
import type { LogEvent } from '../types'

export const FLUSH_MS = 80
export const MAX_LINES = 6000

export interface LogBuffer {
  lines: LogEvent[]
  push(event: LogEvent): void
}

export function createLogBuffer(): LogBuffer {
  let pending: LogEvent[] = []
  let scheduled = false

  const flush = () => {
    scheduled = false
    const next = buffer.lines.slice()
    for (const event of pending) {
      const last = next.length - 1
      if (event.level === 'progress' && last >= 0 && next[last].level === 'progress') next[last] = event
      else next.push(event)
    }
    pending = []
    buffer.lines = next.length > MAX_LINES ? next.slice(next.length - MAX_LINES) : next
  }

  const buffer: LogBuffer = shallowReactive({
    lines: [] as LogEvent[],
    push(event: LogEvent) {
      pending.push(event)
      if (!scheduled) {
        scheduled = true
        setTimeout(flush, FLUSH_MS)
      }
    },
  })
  return buffer
}

export const buildLog = createLogBuffer()
export const setupLog = createLogBuffer()
export const aiLog = createLogBuffer()
