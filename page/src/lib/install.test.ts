import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { setupLog } from '../stores/logs'
import { setupStore } from '../stores/setup'
import { callsOf, handlers, resetShell } from '../testing/fakeShell'
import { resetStores, toastTexts } from '../testing/fixtures'
import { startInstall, waitForSetup } from './install'

describe('installation starter', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    resetStores()
    resetShell()
  })
  afterEach(() => vi.useRealTimers())

  it('marks every item as waiting, empties the log and starts the installer', async () => {
    handlers.start_setup = () => null
    setupLog.lines = [{ line: 'old', level: 'info' }]
    await startInstall(['jdk', 'android'])
    expect(callsOf('start_setup')).toEqual([{ items: ['jdk', 'android'] }])
    expect(setupStore.running).toBe(true)
    expect(setupStore.items).toEqual({
      jdk: { status: 'running', message: '等待中' },
      android: { status: 'running', message: '等待中' },
    })
    expect(setupLog.lines).toEqual([])
  })

  it('leaves no item running after a refused start, and the waiter learns the previous outcome', async () => {
    handlers.start_setup = () => {
      throw '已有打包或安装任务正在进行'
    }
    setupStore.lastOk = false
    const ended = waitForSetup()
    await startInstall(['jdk'])
    await expect(ended).resolves.toBe(false)
    expect(setupStore.running).toBe(false)
    expect(setupStore.items).toEqual({})
    expect(toastTexts()).toEqual([['已有打包或安装任务正在进行', 'error']])
  })

  it('does not resolve while nothing changes', async () => {
    let resolved = false
    void waitForSetup().then(() => (resolved = true))
    await Promise.resolve()
    expect(resolved).toBe(false)
    setupStore.running = true
    await Promise.resolve()
    expect(resolved).toBe(false)
    setupStore.running = false
    await Promise.resolve()
    expect(resolved).toBe(true)
  })
})
