import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { remoteRecord } from '../lib/settings'
import { appStore } from '../stores/app'
import { callsOf, handlers, openDialog, resetShell } from '../testing/fakeShell'
import { envInfo, resetStores, toastTexts } from '../testing/fixtures'
import type { Settings as SettingsRecord } from '../types'
import Settings from './Settings.vue'

const save = (view: VueWrapper) => view.findAll('button').find((b) => b.text() === '保存')!
const pathInput = (view: VueWrapper, n: number) => view.findAll('input')[n]

describe('settings view', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
    appStore.settings.remote.port = 0
    appStore.settings.recentProjects = ['/home/dev/demo_app']
    handlers.save_settings = () => null
    handlers.get_settings = () => ({ ...(callsOf('save_settings').at(-1)?.value as SettingsRecord) })
    handlers.check_env = () => envInfo({ flutterPath: '/opt/flutter/bin/flutter' })
  })

  it.each([
    [{ host: ' mac.local ', user: ' dev ', port: 0 }, { host: 'mac.local', user: 'dev', port: 22 }],
    [{ host: '', user: '', port: '' }, { host: '', user: '', port: 22 }],
    [{ host: 'h', user: 'u', port: 'abc' }, { host: 'h', user: 'u', port: 22 }],
    [{ host: 'h', user: 'u', port: '2222' }, { host: 'h', user: 'u', port: 2222 }],
  ])('saves the remote Mac %j as %j', (form, record) => {
    expect(remoteRecord(form)).toEqual(record)
  })

  it('saves the whole record with the paths, checks again and says so', async () => {
    const view = mount(Settings)
    await pathInput(view, 0).setValue('/opt/flutter')
    await save(view).trigger('click')
    await flushPromises()
    const [{ value }] = callsOf('save_settings') as { value: SettingsRecord }[]
    expect(value).toMatchObject({ flutterPath: '/opt/flutter', outputDir: '', recentProjects: ['/home/dev/demo_app'], remote: { port: 22 } })
    expect(appStore.settings.flutterPath).toBe('/opt/flutter')
    expect(callsOf('check_env')).toHaveLength(1)
    expect(toastTexts()).toEqual([['设置已保存', 'ok']])
    expect(view.text()).toContain('/opt/flutter/bin/flutter')
  })

  it('keeps what was typed and clears saving when the save fails', async () => {
    handlers.save_settings = () => {
      throw '写入失败 /home/dev/.local/share/kelpmoor/settings.json: Permission denied'
    }
    const view = mount(Settings)
    await pathInput(view, 1).setValue('/out')
    await save(view).trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['写入失败 /home/dev/.local/share/kelpmoor/settings.json: Permission denied', 'error']])
    expect((pathInput(view, 1).element as HTMLInputElement).value).toBe('/out')
    expect(save(view).attributes('disabled')).toBeUndefined()
  })

  it('leaves a field alone when the folder picker is cancelled', async () => {
    const view = mount(Settings)
    await pathInput(view, 0).setValue('/typed')
    openDialog.mockResolvedValueOnce(null)
    await view.findAll('button').find((b) => b.text() === '选择')!.trigger('click')
    await flushPromises()
    expect(openDialog).toHaveBeenCalledWith({ directory: true, multiple: false, title: '选择 Flutter SDK 目录' })
    expect((pathInput(view, 0).element as HTMLInputElement).value).toBe('/typed')
  })

  it('lists Xcode and CocoaPods only on a Mac', async () => {
    appStore.env = envInfo({ flutterPath: '' })
    const view = mount(Settings)
    expect(view.get('.env').text()).toContain('未找到')
    expect(view.get('.env').text()).not.toContain('Xcode')
    expect(pathInput(view, 0).attributes('placeholder')).toBe('留空自动检测，例如 ~/flutter')
    appStore.env = envInfo({ os: 'macos' })
    await flushPromises()
    expect(view.get('.env').text()).toContain('Xcode')
    expect(view.get('.env').text()).toContain('CocoaPods')
    expect(pathInput(view, 0).attributes('placeholder')).toBe('/opt/flutter/bin/flutter')
  })
})
