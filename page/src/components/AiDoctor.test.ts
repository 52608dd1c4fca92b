import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { wireEvents } from '../lib/events'
import { appStore } from '../stores/app'
import { aiLog, setupLog } from '../stores/logs'
import { setupStore } from '../stores/setup'
import { callsOf, emit, handlers, resetShell } from '../testing/fakeShell'
import { repairStep as step, resetStores, toastTexts } from '../testing/fixtures'
import type { Diagnosis } from '../types'
import AiDoctor from './AiDoctor.vue'
import LogView from './LogView.vue'

const environmentFix: Diagnosis = {
  summary: 'Android SDK 许可未接受',
  cause: 'sdkmanager 报告许可缺失',
  isEnvironmentIssue: true,
  codeIssueHint: '',
  steps: [
    step({ title: '安装 Android SDK', kind: 'install', item: 'android', explanation: '补齐 SDK' }),
    step({ title: '接受许可', command: 'flutter doctor --android-licenses' }),
    step({ title: '登录 Apple ID', kind: 'manual', explanation: '在 Xcode 设置里登录' }),
    step({ title: '改 Gradle', command: 'sed -i s/a/b/ build.gradle', allowed: false, blockReason: '不允许的程序：sed' }),
  ],
}

const rows = (view: VueWrapper) => view.findAll('.step')
const diagnoseButton = (view: VueWrapper) => view.get('.diagnose')

function mountDoctor(context = 'build') {
  return mount(AiDoctor, { props: { context, logs: [{ line: 'BUILD FAILED', level: 'error' }], targets: ['apk'], projectPath: '/p' } })
}

describe('AI doctor panel', () => {
  beforeAll(() => wireEvents())
  beforeEach(() => {
    vi.useFakeTimers()
    resetStores()
    resetShell()
    appStore.settings.ai.apiKey = 'sk-test'
    handlers.ai_diagnose = () => environmentFix
    handlers.ai_run_step = () => null
  })
  afterEach(() => {
    // Draw the logs' pending lines, so the next test starts with idle buffers.
    vi.runOnlyPendingTimers()
    vi.useRealTimers()
  })

  it('without a key shows only the title row and the notice that leads to the settings', async () => {
    appStore.settings.ai.apiKey = ''
    const view = mountDoctor()
    expect(view.find('.diagnose').exists()).toBe(false)
    expect(view.find('.tag').exists()).toBe(false)
    expect(view.text()).toContain('接入 DeepSeek 或通义千问后，出错时 AI 会读日志、找原因，并给出可以一键执行的修复步骤。')
    await view.get('.notice .link').trigger('click')
    expect(appStore.page).toBe('settings')
  })

  it('names the provider and reads its button by what has happened', async () => {
    appStore.settings.ai.provider = 'qwen'
    handlers.ai_diagnose = () => new Promise((resolve) => setTimeout(() => resolve(environmentFix), 10))
    const view = mountDoctor()
    expect(view.get('.card-title .tag').text()).toBe('通义千问')
    expect(diagnoseButton(view).text()).toBe('AI 诊断报错')
    await diagnoseButton(view).trigger('click')
    expect(diagnoseButton(view).text()).toBe('AI 分析中…')
    expect(diagnoseButton(view).attributes('disabled')).toBeDefined()
    vi.advanceTimersByTime(10)
    await flushPromises()
    expect(diagnoseButton(view).text()).toBe('重新诊断')
    await rows(view)[1].get('button').trigger('click')
    expect(diagnoseButton(view).text()).toBe('再诊断一次')
  })

  it('draws each kind of step with its buttons, tag and block reason', async () => {
    const view = mountDoctor()
    await diagnoseButton(view).trigger('click')
    await flushPromises()
    expect(view.get('.verdict').text()).toBe('Android SDK 许可未接受sdkmanager 报告许可缺失')
    const [install, command, manual, blocked] = rows(view)
    expect(install.findAll('button').map((b) => b.text())).toEqual(['安装 Android SDK'])
    expect(install.get('.tag').text()).toBe('安装')
    expect(command.findAll('button').map((b) => b.text() || b.attributes('title'))).toEqual(['执行', '复制命令'])
    expect(command.get('.step-command').text()).toBe('flutter doctor --android-licenses')
    expect(manual.findAll('button')).toHaveLength(0)
    expect(manual.find('.blocked').exists()).toBe(false)
    expect(manual.get('.tag').text()).toBe('手动')
    expect(blocked.get('.blocked').text()).toBe('已拦截：不允许的程序：sed')
    expect(blocked.findAll('button').map((b) => b.attributes('title'))).toEqual(['复制命令'])
    expect(rows(view).map((r) => r.get('.step-mark').text())).toEqual(['1', '2', '3', '4'])
    await blocked.get('button').trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['已复制', 'ok']])
  })

  it('shows the code notice and no steps when the failure lies in the code', async () => {
    handlers.ai_diagnose = () => ({ summary: 'Dart 语法错误', cause: '', isEnvironmentIssue: false, codeIssueHint: '', steps: [] })
    const view = mountDoctor()
    await diagnoseButton(view).trigger('click')
    await flushPromises()
    expect(view.get('.verdict').classes()).toContain('code')
    expect(view.get('.code-notice').text()).toBe(
      '这是代码或项目配置的问题，不是环境问题。AI 只修环境，不会动你的代码，请按下面的提示自己修改：请根据日志中的报错位置检查代码',
    )
    expect(rows(view)).toHaveLength(0)
    expect(view.find('.run-all').exists()).toBe(false)
  })

  it('marks a running command step, disables every starter and then shows the outcome and the repair log', async () => {
    const view = mountDoctor()
    await diagnoseButton(view).trigger('click')
    await flushPromises()
    expect(view.findComponent(LogView).exists()).toBe(false)
    await rows(view)[1].get('button').trigger('click')
    await flushPromises()
    expect(rows(view)[1].find('.step-mark .spinner').exists()).toBe(true)
    expect(view.findAll('button:disabled').map((b) => b.text())).toEqual(['再诊断一次', '安装 Android SDK', '执行', '一键执行修复', '重新打包'])
    emit('ai:log', { line: 'All SDK package licenses accepted', level: 'info' })
    emit('ai:done', true)
    vi.advanceTimersByTime(80)
    await flushPromises()
    expect(rows(view)[1].classes()).toContain('ok')
    expect(view.getComponent(LogView).props('lines')).toEqual(aiLog.lines)
    expect(view.getComponent(LogView).props('height')).toBe(180)
    expect(view.findAll('button:disabled')).toHaveLength(0)
  })

  it('offers "重新打包" only under a build after a step was tried', async () => {
    for (const context of ['build', 'setup']) {
      const view = mountDoctor(context)
      await diagnoseButton(view).trigger('click')
      await flushPromises()
      expect(view.find('.retry').exists()).toBe(false)
      await rows(view)[1].get('button').trigger('click')
      emit('ai:done', false)
      await flushPromises()
      expect(rows(view)[1].classes()).toContain('fail')
      expect(view.find('.retry').exists()).toBe(context === 'build')
      if (context === 'build') {
        await view.get('.retry').trigger('click')
        expect(view.emitted('retry')).toHaveLength(1)
      }
    }
  })

  it('keeps the steps on view when a new diagnosis fails, with the failure above them', async () => {
    const view = mountDoctor()
    await diagnoseButton(view).trigger('click')
    await flushPromises()
    handlers.ai_diagnose = () => {
      throw '请在设置中填写接口地址和模型名称'
    }
    await diagnoseButton(view).trigger('click')
    await flushPromises()
    expect(view.get('.notice.danger').text()).toBe('请在设置中填写接口地址和模型名称')
    expect(rows(view)).toHaveLength(4)
  })

  it('sends the installation log when it sits under a failed installation', async () => {
    setupLog.lines = [{ line: '✖ JDK 17：下载失败', level: 'error' }]
    setupStore.items = { jdk: { status: 'failed', message: '下载失败' } }
    const view = mount(AiDoctor, { props: { context: 'setup', logs: setupLog.lines } })
    await diagnoseButton(view).trigger('click')
    await flushPromises()
    expect(callsOf('ai_diagnose')).toEqual([
      { request: { context: 'setup', targets: [], projectPath: '', logs: '✖ JDK 17：下载失败', previous: '' } },
    ])
  })
})
