import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { buildStore } from '../stores/build'
import { buildLog } from '../stores/logs'
import { callsOf, emit, handlers, resetShell } from '../testing/fakeShell'
import { envInfo, project, resetStores } from '../testing/fixtures'
import type { BuildRequest } from '../types'
import { wireEvents } from '../lib/events'
import Build from './Build.vue'

const card = (view: VueWrapper, id: string) => view.get(`[data-target="${id}"]`)
const startButton = (view: VueWrapper) => view.get('.start')

describe('build view', () => {
  beforeEach(async () => {
    vi.useFakeTimers()
    resetStores()
    resetShell()
    await wireEvents()
    appStore.project = project()
    appStore.env = envInfo({ os: 'macos', xcode: 'Xcode 16.0', cocoapods: '1.15.2' })
    handlers.save_project_prefs = () => null
    handlers.start_build = () => null
  })
  afterEach(() => vi.useRealTimers())

  it('sends the chosen targets in table order', async () => {
    const view = mount(Build)
    await card(view, 'macos').trigger('click')
    await card(view, 'apk').trigger('click')
    expect(startButton(view).text()).toBe('开始打包（2）')
    await startButton(view).trigger('click')
    await flushPromises()
    expect((callsOf('start_build')[0].request as BuildRequest).targets).toEqual(['apk', 'macos'])
  })

  it('disables the cards this host cannot build and drops them from a saved selection', async () => {
    appStore.env = envInfo()
    appStore.project = project({ platforms: ['android', 'macos', 'windows'] })
    appStore.settings.projectPrefs[project().path] = { build: { targets: ['ipa', 'apk', 'macos'] } }
    const view = mount(Build)
    expect(card(view, 'ipa').classes()).toContain('disabled')
    expect(card(view, 'ipa').text()).toContain('项目没有 ios 目录')
    expect(card(view, 'macos').attributes('title')).toBe('需要在 Mac 上打包')
    expect(card(view, 'windows').attributes('title')).toBe('需要在 Windows 上打包')
    expect(startButton(view).text()).toBe('开始打包（1）')
    await card(view, 'macos').trigger('click')
    expect(startButton(view).text()).toBe('开始打包（1）')
  })

  it('offers to install missing tools first', async () => {
    appStore.env = envInfo({ os: 'macos', androidSdk: '' })
    const view = mount(Build)
    await card(view, 'apk').trigger('click')
    expect(startButton(view).text()).toBe('安装环境并打包')
    expect(card(view, 'apk').text()).toContain('缺 Android SDK')
    expect(view.text()).toContain('打包所选平台还缺少：Android SDK。')
  })

  it('adds one to the build number, a text counting as 0', async () => {
    const view = mount(Build)
    const input = view.findAll('.grid-3 .field')[1].get('input')
    await input.setValue('abc')
    await view.findAll('button').find((b) => b.text() === '+1')!.trigger('click')
    expect((input.element as HTMLInputElement).value).toBe('1')
  })

  it('shows the badges, the artifacts and the log as the build goes', async () => {
    const view = mount(Build)
    await card(view, 'apk').trigger('click')
    await startButton(view).trigger('click')
    await flushPromises()
    expect(view.text()).toContain('停止')
    emit('build:task', { target: 'apk', status: 'running', durationMs: 0, message: '' })
    emit('build:log', { line: '$ flutter build apk --release', level: 'cmd' })
    emit('build:log', { line: 'BUILD FAILED in 2s', level: 'stderr' })
    emit('build:log', { line: 'Running Gradle task', level: 'info' })
    vi.advanceTimersByTime(80)
    await flushPromises()
    expect(card(view, 'apk').get('.badge').text()).toBe('打包中')
    expect(view.findAll('.log-line')).toHaveLength(3)
    await view.findAll('.switch').find((s) => s.text() === '只看错误')!.get('input').setValue(true)
    expect(view.findAll('.log-line').map((l) => l.text())).toEqual(['BUILD FAILED in 2s'])
    expect(view.text()).toContain('3 行')
    emit('build:task', { target: 'apk', status: 'success', durationMs: 65000, message: '' })
    emit('build:done', {
      success: true, cancelled: false, outputDir: '/out/demo', durationMs: 70000,
      artifacts: [{ target: 'apk', path: '/out/demo/demo_app_1.2.3_7.apk', size: 1536 }],
    })
    await flushPromises()
    expect(card(view, 'apk').get('.badge').text()).toBe('完成 · 1分5秒')
    expect(view.text()).toContain('总用时 1分10秒')
    expect(view.get('.artifact').text()).toContain('demo_app_1.2.3_7.apk')
    expect(view.get('.artifact').text()).toContain('2 KB')
    expect(view.text()).not.toContain('停止')
  })

  it('stops a running build through cancel_build', async () => {
    handlers.cancel_build = () => null
    buildStore.running = true
    buildLog.lines = []
    const view = mount(Build)
    await view.findAll('button').find((b) => b.text() === '停止')!.trigger('click')
    expect(callsOf('cancel_build')).toHaveLength(1)
    expect(startButton(view).attributes('disabled')).toBeDefined()
  })
})
