import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createLogBuffer, FLUSH_MS, MAX_LINES } from './logs'

const info = (line: string) => ({ line, level: 'info' })
const progress = (line: string) => ({ line, level: 'progress' })

describe('log buffer', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('draws nothing until the flush, then everything pushed in order', () => {
    const log = createLogBuffer()
    log.push(info('a'))
    log.push({ line: 'b', level: 'stderr' })
    vi.advanceTimersByTime(FLUSH_MS - 1)
    expect(log.lines).toEqual([])
    vi.advanceTimersByTime(1)
    expect(log.lines.map((l) => l.line)).toEqual(['a', 'b'])
  })

  it('keeps one line of a hundred progress lines pushed in one flush', () => {
    const log = createLogBuffer()
    for (let i = 1; i <= 100; i++) log.push(progress(`${i}%`))
    vi.advanceTimersByTime(FLUSH_MS)
    expect(log.lines).toEqual([progress('100%')])
  })

  it('appends a progress line after an info line, and replaces progress across flushes', () => {
    const log = createLogBuffer()
    log.push(info('Downloading'))
    log.push(progress('10%'))
    vi.advanceTimersByTime(FLUSH_MS)
    expect(log.lines).toEqual([info('Downloading'), progress('10%')])
    log.push(progress('55%'))
    vi.advanceTimersByTime(FLUSH_MS)
    expect(log.lines).toEqual([info('Downloading'), progress('55%')])
    log.push(info('done'))
    log.push(progress('0%'))
    vi.advanceTimersByTime(FLUSH_MS)
    expect(log.lines.map((l) => l.line)).toEqual(['Downloading', '55%', 'done', '0%'])
  })

  it('drops the first line with the 6,001st', () => {
    const log = createLogBuffer()
    for (let i = 1; i <= MAX_LINES; i++) log.push(info(`line ${i}`))
    vi.advanceTimersByTime(FLUSH_MS)
    expect(log.lines).toHaveLength(MAX_LINES)
    log.push(info('line 6001'))
    vi.advanceTimersByTime(FLUSH_MS)
    expect(log.lines).toHaveLength(MAX_LINES)
    expect(log.lines[0].line).toBe('line 2')
    expect(log.lines[MAX_LINES - 1].line).toBe('line 6001')
  })

  it('replaces the line list once per flush', () => {
    const log = createLogBuffer()
    const before = log.lines
    log.push(info('a'))
    log.push(info('b'))
    vi.advanceTimersByTime(FLUSH_MS)
    expect(log.lines).not.toBe(before)
    expect(before).toEqual([])
  })

  it('keeps pending events when the lines are emptied', () => {
    const log = createLogBuffer()
    log.push(info('old'))
    vi.advanceTimersByTime(FLUSH_MS)
    log.push(info('pending'))
    log.lines = []
    expect(log.lines).toEqual([])
    vi.advanceTimersByTime(FLUSH_MS)
    expect(log.lines).toEqual([info('pending')])
  })
})
