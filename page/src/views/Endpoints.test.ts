import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { callsOf, handlers, resetShell } from '../testing/fakeShell'
import { endpoint, project, resetStores, toastTexts } from '../testing/fixtures'
import type { Endpoint } from '../types'
import Endpoints from './Endpoints.vue'

const button = (view: VueWrapper, text: string) => view.findAll('button').find((b) => b.text().includes(text))!

const scan: Endpoint[] = [
  endpoint({ line: 3, value: 'http://test.example.com:8080/api' }),
  endpoint({ line: 9, name: 'wsUrl', value: 'ws://test.example.com:8080/ws' }),
  endpoint({ file: 'lib/links.dart', line: 2, name: 'privacyUrl', value: 'http://test.example.com:8080/privacy.html', likely: false }),
]

async function mountView() {
  const view = mount(Endpoints)
  await flushPromises()
  return view
}

describe('endpoints view', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
    appStore.project = project()
    handlers.scan_endpoints = () => scan
    handlers.save_project_prefs = () => null
  })

  it('scans when first shown and offers the hosts of the likely entries', async () => {
    const view = await mountView()
    expect(callsOf('scan_endpoints')).toEqual([{ path: '/home/dev/demo_app' }])
    expect(view.findAll('.entry')).toHaveLength(2)
    expect(view.findAll('option').map((o) => o.text())).toEqual(['http://test.example.com:8080', 'ws://test.example.com:8080'])
    expect(view.text()).toContain('展开其他链接（1）')
  })

  it('keeps the list and clears scanning when a rescan fails', async () => {
    const view = await mountView()
    handlers.scan_endpoints = () => {
      throw '不是 Flutter 项目'
    }
    await button(view, '重新扫描').trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['不是 Flutter 项目', 'error']])
    expect(view.findAll('.entry')).toHaveLength(2)
    expect(button(view, '重新扫描').attributes('disabled')).toBeUndefined()
  })

  it('replaces a host everywhere, other links included, without doubling the slash', async () => {
    const view = await mountView()
    await view.get('.replace input').setValue('https://prod.example.com/')
    await button(view, '替换').trigger('click')
    expect(toastTexts()).toEqual([['已替换 2 处，确认后点「保存到项目」', 'ok']])
    expect(button(view, '保存到项目').text()).toBe('保存到项目（2）')
    handlers.apply_endpoints = () => ['a', 'b']
    await button(view, '保存到项目').trigger('click')
    await flushPromises()
    expect(callsOf('apply_endpoints')[0].changes).toEqual([
      { file: 'lib/config.dart', line: 3, old: 'http://test.example.com:8080/api', new: 'https://prod.example.com/api' },
      { file: 'lib/links.dart', line: 2, old: 'http://test.example.com:8080/privacy.html', new: 'https://prod.example.com/privacy.html' },
    ])
    expect(toastTexts()).toContainEqual(['已写入 2 处接口地址', 'ok'])
    expect(callsOf('scan_endpoints')).toHaveLength(2)
  })

  it('offers the first host again when the chosen one is gone after a rescan', async () => {
    const view = await mountView()
    await view.get('select').setValue('ws://test.example.com:8080')
    handlers.scan_endpoints = () => [endpoint({ value: 'https://prod.example.com/api' })]
    await button(view, '重新扫描').trigger('click')
    await flushPromises()
    expect((view.get('select').element as HTMLSelectElement).value).toBe('https://prod.example.com')
  })

  it('asks for the address to replace with, and says when nothing matched', async () => {
    const view = await mountView()
    await button(view, '替换').trigger('click')
    expect(toastTexts()).toEqual([['请填写要替换成的地址', 'info']])
    await view.findAll('.entry input')[0].setValue('https://elsewhere.example.com/api')
    await view.get('.replace input').setValue('https://prod.example.com')
    await button(view, '替换').trigger('click')
    expect(toastTexts()).toContainEqual(['已替换 1 处，确认后点「保存到项目」', 'ok'])
    await button(view, '替换').trigger('click')
    expect(toastTexts()).toContainEqual(['没有匹配的地址', 'info'])
  })

  it('keeps the edits and clears saving when the apply fails', async () => {
    const view = await mountView()
    await view.findAll('.entry input')[0].setValue('https://prod.example.com/api')
    handlers.apply_endpoints = () => {
      throw '「ftp://x」不是有效地址，需要以 http:// 或 https:// 开头'
    }
    await button(view, '保存到项目').trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['「ftp://x」不是有效地址，需要以 http:// 或 https:// 开头', 'error']])
    expect((view.findAll('.entry input')[0].element as HTMLInputElement).value).toBe('https://prod.example.com/api')
    expect(button(view, '保存到项目').attributes('disabled')).toBeUndefined()
    await button(view, '撤销').trigger('click')
    expect(button(view, '保存到项目').attributes('disabled')).toBeDefined()
  })

  it('saves the current addresses as a preset, replacing one of the same name', async () => {
    const view = await mountView()
    const name = view.get('input[placeholder^="名称"]')
    await button(view, '把当前地址存为预设').trigger('click')
    expect(toastTexts()).toEqual([['给这组地址起个名字，比如「正式环境」', 'info']])
    await view.findAll('.entry input')[0].setValue(' https://prod.example.com/api ')
    await name.setValue(' 正式环境 ')
    await button(view, '把当前地址存为预设').trigger('click')
    await flushPromises()
    await name.setValue('正式环境')
    await button(view, '把当前地址存为预设').trigger('click')
    await flushPromises()
    const saved = callsOf('save_project_prefs').at(-1)!.prefs
    expect(saved).toEqual({
      endpoints: {
        presets: [{
          name: '正式环境',
          values: { 'lib/config.dart#baseUrl': 'https://prod.example.com/api', 'lib/config.dart#wsUrl': 'ws://test.example.com:8080/ws' },
        }],
      },
    })
    expect(toastTexts()).toContainEqual(['已保存「正式环境」，打包时可以直接选它', 'ok'])
    expect((name.element as HTMLInputElement).value).toBe('')
    expect(view.get('.preset').text()).toContain('2 个地址 · 和项目当前有 1 处不同')
  })
})
