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

describe('log buffer view', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  const shown = (log: ReturnType<typeof createLogBuffer>) => Array.from({ length: log.view.length }, (_, i) => log.view.at(i)!.line)

  it('holds the last 6,000 lines in order across flushes that wrap the ring', () => {
    const log = createLogBuffer()
    let n = 0
    for (const batch of [4000, 4000, 2500, 7000]) {
      for (let i = 0; i < batch; i++) log.push(info(`line ${++n}`))
      vi.advanceTimersByTime(FLUSH_MS)
      const expected = Array.from({ length: Math.min(n, MAX_LINES) }, (_, i) => `line ${n - Math.min(n, MAX_LINES) + i + 1}`)
      expect(shown(log)).toEqual(expected)
      expect(log.lines.map((l) => l.line)).toEqual(expected)
    }
    expect(log.view.start).toBe(n - MAX_LINES)
  })

  it('replaces a progress line that sits where the ring wraps', () => {
    const log = createLogBuffer()
    for (let i = 1; i < MAX_LINES * 2; i++) log.push(info(`line ${i}`))
    log.push(progress('10%'))
    vi.advanceTimersByTime(FLUSH_MS)
    log.push(progress('90%'))
    log.push(info('after'))
    vi.advanceTimersByTime(FLUSH_MS)
    expect(shown(log).slice(-3)).toEqual([`line ${MAX_LINES * 2 - 1}`, '90%', 'after'])
    expect(log.view.length).toBe(MAX_LINES)
  })

  it('gives a new view once per flush and the same one in between', () => {
    const log = createLogBuffer()
    const before = log.view
    expect(log.view).toBe(before)
    log.push(info('a'))
    expect(log.view).toBe(before)
    vi.advanceTimersByTime(FLUSH_MS)
    expect(log.view).not.toBe(before)
    expect(before.length).toBe(0)
  })

  it('starts again from nothing when emptied, with a new epoch', () => {
    const log = createLogBuffer()
    log.push(info('old'))
    vi.advanceTimersByTime(FLUSH_MS)
    const before = log.view
    log.lines = []
    expect(log.view.length).toBe(0)
    expect(log.view.epoch).not.toBe(before.epoch)
    log.lines = Array.from({ length: MAX_LINES + 5 }, (_, i) => info(`kept ${i}`))
    expect(log.view.length).toBe(MAX_LINES)
    expect(log.view.at(0)!.line).toBe('kept 5')
  })
})
