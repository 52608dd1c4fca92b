import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { appStore } from '../stores/app'
import { resetStores } from '../testing/fixtures'
import { showToast } from './toast'

describe('showToast', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    resetStores()
  })
  afterEach(() => vi.useRealTimers())

  it('numbers toasts upwards and removes errors after 6 s, others after 3 s', () => {
    showToast('已复制')
    showToast('请先选择一个 Flutter 项目', 'info')
    showToast('写入失败', 'error')
    const [a, b, c] = appStore.toasts
    expect(a.type).toBe('ok')
    expect(b.id).toBe(a.id + 1)
    expect(c.id).toBe(b.id + 1)
    vi.advanceTimersByTime(2999)
    expect(appStore.toasts).toHaveLength(3)
    vi.advanceTimersByTime(1)
    expect(appStore.toasts.map((t) => t.text)).toEqual(['写入失败'])
    vi.advanceTimersByTime(2999)
    expect(appStore.toasts).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(appStore.toasts).toHaveLength(0)
  })
})
