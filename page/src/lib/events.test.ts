import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { aiStore } from '../stores/ai'
import { appStore } from '../stores/app'
import { buildStore } from '../stores/build'
import { aiLog, buildLog, setupLog } from '../stores/logs'
import { setupStore } from '../stores/setup'
import { emit, handlers, resetShell } from '../testing/fakeShell'
import { envInfo, resetStores, toastTexts } from '../testing/fixtures'
import type { Artifact } from '../types'
import { wireEvents } from './events'
import { waitForSetup } from './install'

const apk: Artifact = { target: 'apk', path: '/out/demo_1.2.3_7.apk', size: 1 }

describe('event wiring', () => {
  beforeAll(async () => {
    await wireEvents()
    await wireEvents()
  })
  beforeEach(() => {
    vi.useFakeTimers()
    resetStores()
    resetShell()
  })
  afterEach(() => vi.useRealTimers())

  it('subscribes once: a second call adds no second handler', () => {
    emit('build:log', { line: 'x', level: 'info' })
    vi.advanceTimersByTime(80)
    expect(buildLog.lines).toHaveLength(1)
  })

  it('routes each log event into its own buffer', () => {
    emit('build:log', { line: 'b', level: 'info' })
    emit('setup:log', { line: 's', level: 'step' })
    emit('ai:log', { line: 'a', level: 'cmd' })
    vi.advanceTimersByTime(80)
    expect([buildLog.lines, setupLog.lines, aiLog.lines].map((l) => l.map((e) => e.line))).toEqual([['b'], ['s'], ['a']])
  })

  it('keeps each target status and item state by id', () => {
    emit('build:task', { target: 'apk', status: 'running', durationMs: 0, message: '' })
    emit('build:task', { target: 'apk', status: 'success', durationMs: 61000, message: '' })
    emit('setup:item', { item: 'jdk', status: 'failed', message: '下载失败' })
    expect(buildStore.tasks).toEqual({ apk: { status: 'success', durationMs: 61000, message: '' } })
    expect(setupStore.items).toEqual({ jdk: { status: 'failed', message: '下载失败' } })
  })

  it.each([
    ['cancelled', { success: false, cancelled: true, artifacts: [apk] }, ['打包已取消', 'info']],
    ['success', { success: true, cancelled: false, artifacts: [apk, apk] }, ['打包完成，共 2 个产物', 'ok']],
    ['partly failed', { success: false, cancelled: false, artifacts: [apk] }, ['部分平台打包失败，请查看日志', 'error']],
    ['failed', { success: false, cancelled: false, artifacts: [] }, ['打包失败，请查看日志', 'error']],
  ])('ends a %s build with its toast', (_, fields, toast) => {
    buildStore.running = true
    emit('build:done', { outputDir: '/out', durationMs: 5000, ...fields })
    expect(buildStore.running).toBe(false)
    expect(buildStore.finished).toEqual({ success: fields.success, cancelled: fields.cancelled, durationMs: 5000 })
    expect(toastTexts()).toEqual([toast])
  })

  it('keeps the output folder only when there is an artifact', () => {
    emit('build:done', { success: false, cancelled: false, outputDir: '/out/demo', artifacts: [], durationMs: 1 })
    expect(buildStore.outputDir).toBe('')
    emit('build:done', { success: true, cancelled: false, outputDir: '/out/demo', artifacts: [apk], durationMs: 1 })
    expect(buildStore.outputDir).toBe('/out/demo')
    expect(buildStore.artifacts).toEqual([apk])
  })

  it.each([
    ['success', true, { jdk: { status: 'success', message: '' } }, ['环境安装完成', 'ok']],
    ['success with a manual step', true, { xcode: { status: 'manual', message: '请打开 Xcode' } }, ['还有需要你手动完成的步骤，见下方提示', 'info']],
    ['failure', false, { jdk: { status: 'failed', message: '' } }, ['部分组件安装失败，请查看安装日志', 'error']],
  ])('ends an installation (%s) after a fresh environment check', async (_, ok, items, toast) => {
    let checked = false
    handlers.check_env = () => {
      checked = true
      return envInfo({ androidSdk: '/new/sdk' })
    }
    setupStore.running = true
    setupStore.items = items
    const ended = waitForSetup()
    emit('setup:done', ok)
    expect(setupStore.running).toBe(true)
    await expect(ended).resolves.toBe(ok)
    expect(checked).toBe(true)
    expect(appStore.env?.androidSdk).toBe('/new/sdk')
    expect(setupStore.lastOk).toBe(ok)
    expect(toastTexts()).toEqual([toast])
  })

  it('hands the AI step outcome to the waiting panel', () => {
    const outcomes: boolean[] = []
    aiStore.running = true
    aiStore.resolve = (ok) => outcomes.push(ok)
    emit('ai:done', false)
    expect(aiStore).toMatchObject({ running: false, lastOk: false })
    expect(outcomes).toEqual([false])
  })
})
