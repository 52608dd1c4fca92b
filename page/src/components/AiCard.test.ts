import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { callsOf, handlers, openUrl, resetShell } from '../testing/fakeShell'
import { resetStores, toastTexts } from '../testing/fixtures'
import type { Settings as SettingsRecord } from '../types'
import Settings from '../views/Settings.vue'

const card = (view: VueWrapper) => view.get('.ai-card')
const input = (view: VueWrapper, name: string) => card(view).get(`.${name}`)
const value = (view: VueWrapper, name: string) => (input(view, name).element as HTMLInputElement).value
const testButton = (view: VueWrapper) => card(view).get('.test')

describe('AI settings card', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
    appStore.settings.ai = { provider: 'deepseek', apiKey: 'sk-live-123', baseUrl: '', model: '' }
    handlers.save_settings = () => null
    handlers.get_settings = () => ({ ...(callsOf('save_settings').at(-1)?.value as SettingsRecord) })
    handlers.check_env = () => null
    handlers.ai_test = () => 'deepseek-chat：OK'
  })

  it('masks the key until shown, and hides it again', async () => {
    const view = mount(Settings)
    expect(input(view, 'api-key').attributes('type')).toBe('password')
    expect(value(view, 'api-key')).toBe('sk-live-123')
    await card(view).get('.toggle-key').trigger('click')
    expect(input(view, 'api-key').attributes('type')).toBe('text')
    expect(card(view).get('.toggle-key').text()).toBe('隐藏')
    await card(view).get('.toggle-key').trigger('click')
    expect(input(view, 'api-key').attributes('type')).toBe('password')
    expect(card(view).get('.toggle-key').text()).toBe('显示')
  })

  it.each([
    ['deepseek', 'https://api.deepseek.com', 'deepseek-chat', '留空使用默认（deepseek-chat）。DeepSeek 也可以用 deepseek-reasoner，千问可以用 qwen-max', 'DeepSeek'],
    ['qwen', 'https://dashscope.aliyuncs.com/compatible-mode/v1', 'qwen-plus', '留空使用默认（qwen-plus）。DeepSeek 也可以用 deepseek-reasoner，千问可以用 qwen-max', '通义千问（阿里云百炼）'],
    ['custom', 'https://api.example.com/v1', '模型名称', '需要填写', ''],
  ])('shows the defaults of %s as placeholders only', async (provider, baseUrl, model, hint, keyPageName) => {
    appStore.settings.ai.provider = provider
    const view = mount(Settings)
    expect(input(view, 'base-url').attributes('placeholder')).toBe(baseUrl)
    expect(input(view, 'model').attributes('placeholder')).toBe(model)
    expect(value(view, 'base-url')).toBe('')
    expect(card(view).findAll('.hint').map((h) => h.text())).toContain(hint)
    const link = card(view).find('.key-page')
    expect(link.exists()).toBe(keyPageName !== '')
    if (keyPageName) {
      expect(link.text()).toBe(`去 ${keyPageName} 申请 →`)
      await link.trigger('click')
      expect(openUrl).toHaveBeenCalledTimes(1)
    }
  })

  it('empties the address and model when the provider changes', async () => {
    appStore.settings.ai = { provider: 'custom', apiKey: 'k', baseUrl: 'https://llm.internal/v1', model: 'glm-4' }
    const view = mount(Settings)
    await input(view, 'provider').setValue('qwen')
    expect([value(view, 'base-url'), value(view, 'model')]).toEqual(['', ''])
    await view.findAll('button').find((b) => b.text() === '保存')!.trigger('click')
    await flushPromises()
    expect((callsOf('save_settings')[0].value as SettingsRecord).ai).toEqual({ provider: 'qwen', apiKey: 'k', baseUrl: '', model: '' })
  })

  it('keeps the test disabled while the key is empty', async () => {
    const view = mount(Settings)
    await input(view, 'api-key').setValue('')
    expect(testButton(view).attributes('disabled')).toBeDefined()
    await input(view, 'api-key').setValue('sk-new')
    expect(testButton(view).attributes('disabled')).toBeUndefined()
  })

  it('saves the whole settings before testing, and shows the answer', async () => {
    const view = mount(Settings)
    await view.findAll('input')[0].setValue('/opt/flutter')
    await input(view, 'api-key').setValue('sk-new')
    await testButton(view).trigger('click')
    expect(testButton(view).find('.spinner').exists()).toBe(true)
    await flushPromises()
    expect(callsOf('save_settings')).toHaveLength(1)
    expect(callsOf('save_settings')[0].value).toMatchObject({ flutterPath: '/opt/flutter', ai: { apiKey: 'sk-new' } })
    expect(callsOf('ai_test')).toHaveLength(1)
    expect(toastTexts()).toEqual([['deepseek-chat：OK', 'ok']])
    expect(testButton(view).find('.spinner').exists()).toBe(false)
  })

  it.each([
    ['the save', 'save_settings', '写入失败 settings.json: Permission denied', 0],
    ['the test', 'ai_test', 'AI 服务返回错误 401：Authentication Fails', 1],
  ])('shows a failure of %s as an error toast', async (_, command, message, tests) => {
    handlers[command] = () => {
      throw message
    }
    const view = mount(Settings)
    await testButton(view).trigger('click')
    await flushPromises()
    expect(callsOf('ai_test')).toHaveLength(tests)
    expect(toastTexts()).toEqual([[message, 'error']])
  })
})
