import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { wireEvents } from '../lib/events'
import { appStore } from '../stores/app'
import { setupStore } from '../stores/setup'
import { callsOf, emit, handlers, resetShell } from '../testing/fakeShell'
import { envInfo, resetStores, toastTexts } from '../testing/fixtures'
import AiDoctor from './AiDoctor.vue'
import ToolCheckList from './ToolCheckList.vue'

const bare = envInfo({ flutterPath: '', flutterVersion: '', keytool: '', androidSdk: '' })
const row = (view: VueWrapper, id: string) => view.get(`[data-tool="${id}"]`)
const tagOf = (view: VueWrapper, id: string) => row(view, id).find('.item-tag')
const installAll = (view: VueWrapper) => view.get('.install-all')

async function finishSetup(ok: boolean) {
  emit('setup:done', ok)
  await flushPromises()
}

describe('tool check list', () => {
  beforeAll(() => wireEvents())
  beforeEach(() => {
    vi.useFakeTimers()
    resetStores()
    resetShell()
    handlers.start_setup = () => null
    handlers.check_env = () => appStore.env
    handlers.cancel_build = () => null
  })
  afterEach(() => {
    // Draw the logs' pending lines, so the next test starts with idle buffers.
    vi.runOnlyPendingTimers()
    vi.useRealTimers()
  })

  it('reads "检测中…" while no check is known', () => {
    const view = mount(ToolCheckList)
    expect(view.text()).toContain('检测中…')
    expect(view.findAll('.tool')).toHaveLength(0)
  })

  it('shows present tools with their values and offers nothing to install when all are there', () => {
    appStore.env = envInfo()
    const view = mount(ToolCheckList)
    expect(view.findAll('.tool .bold').map((b) => b.text())).toEqual(['Flutter', 'JDK', 'Android SDK'])
    expect(row(view, 'flutter').get('.tool-value').text()).toBe('3.24.0（Dart 3.5.0）')
    expect(row(view, 'flutter').find('.mark.present').exists()).toBe(true)
    expect(view.find('.install-all').exists()).toBe(false)
    expect(view.find('.install-one').exists()).toBe(false)
    expect(view.find('.mirrors').exists()).toBe(false)
  })

  it('follows a one-click installation from queued to each outcome', async () => {
    appStore.env = bare
    const view = mount(ToolCheckList)
    expect(installAll(view).text()).toBe('一键安装缺失项（3）')
    expect(view.find('.mirrors').exists()).toBe(true)
    await installAll(view).trigger('click')
    await flushPromises()
    expect(callsOf('start_setup')).toEqual([{ items: ['flutter', 'jdk', 'android'] }])
    expect(['flutter', 'jdk', 'android'].map((id) => tagOf(view, id).text())).toEqual(['排队中', '排队中', '排队中'])
    expect(view.find('.install-one').exists()).toBe(false)
    expect(installAll(view).attributes('disabled')).toBeDefined()
    expect(view.get('.recheck').attributes('disabled')).toBeDefined()

    emit('setup:item', { item: 'jdk', status: 'running', message: '' })
    await flushPromises()
    expect(tagOf(view, 'jdk').text()).toBe('安装中')
    expect(tagOf(view, 'jdk').find('.spinner').exists()).toBe(true)

    emit('setup:item', { item: 'jdk', status: 'success', message: '' })
    emit('setup:item', { item: 'flutter', status: 'failed', message: 'curl 下载失败' })
    emit('setup:item', { item: 'android', status: 'manual', message: '请接受许可协议' })
    await flushPromises()
    expect(tagOf(view, 'jdk').classes()).toContain('ok')
    expect(tagOf(view, 'flutter').text()).toBe('失败')
    expect(row(view, 'flutter').get('.tool-note').text()).toBe('curl 下载失败')
    expect(row(view, 'flutter').get('.tool-note').classes()).toContain('danger')
    expect(row(view, 'android').get('.tool-note').classes()).toContain('warn')
    expect(row(view, 'jdk').find('.tool-note').exists()).toBe(false)
  })

  it('installs one tool by its own button, with its action text', async () => {
    appStore.env = envInfo({ os: 'macos', xcodeInstalled: true, cocoapods: '1.15.2' })
    const view = mount(ToolCheckList)
    const button = row(view, 'xcode').get('.install-one')
    expect(button.text()).toBe('配置')
    await button.trigger('click')
    await flushPromises()
    expect(callsOf('start_setup')).toEqual([{ items: ['xcode'] }])
  })

  it('leaves no row marked after a refused start', async () => {
    handlers.start_setup = () => {
      throw '已有打包或安装任务正在进行'
    }
    appStore.env = bare
    const view = mount(ToolCheckList)
    await installAll(view).trigger('click')
    await flushPromises()
    expect(view.findAll('.item-tag')).toHaveLength(0)
    expect(view.findAll('.install-one')).toHaveLength(3)
    expect(toastTexts()).toEqual([['已有打包或安装任务正在进行', 'error']])
  })

  it('shows the install log with a stop button while installing, and keeps the log after', async () => {
    appStore.env = bare
    const view = mount(ToolCheckList)
    expect(view.find('.install-log').exists()).toBe(false)
    await row(view, 'jdk').get('.install-one').trigger('click')
    emit('setup:log', { line: '▶ JDK 17', level: 'step' })
    vi.advanceTimersByTime(80)
    await flushPromises()
    expect(view.get('.install-log').text()).toContain('▶ JDK 17')
    await view.get('.stop').trigger('click')
    expect(callsOf('cancel_build')).toHaveLength(1)
    emit('setup:item', { item: 'jdk', status: 'skipped', message: '已取消' })
    await finishSetup(false)
    expect(view.find('.stop').exists()).toBe(false)
    expect(view.find('.install-log').exists()).toBe(true)
  })

  it.each([
    ['one item failed', ['success', 'failed'], false, true],
    ['every item succeeded', ['success', 'success'], true, false],
    ['one item needs manual work', ['success', 'manual'], true, false],
  ])('shows the AI doctor under the list only after a failed item: %s', async (_, statuses, ok, shown) => {
    appStore.env = bare
    const view = mount(ToolCheckList)
    await row(view, 'jdk').get('.install-one').trigger('click')
    emit('setup:item', { item: 'jdk', status: statuses[0], message: '' })
    emit('setup:item', { item: 'android', status: statuses[1], message: '' })
    await flushPromises()
    expect(view.findComponent(AiDoctor).exists()).toBe(false)
    await finishSetup(ok)
    expect(view.findComponent(AiDoctor).exists()).toBe(shown)
    if (shown) expect(view.getComponent(AiDoctor).props('context')).toBe('setup')
  })

  it('checks again on "重新检测" and draws the new state', async () => {
    appStore.env = bare
    handlers.check_env = () => envInfo()
    const view = mount(ToolCheckList)
    await view.get('.recheck').trigger('click')
    await flushPromises()
    expect(view.findAll('.mark.present')).toHaveLength(3)
    expect(setupStore.running).toBe(false)
  })
})
