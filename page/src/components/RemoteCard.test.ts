import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { callsOf, handlers, resetShell } from '../testing/fakeShell'
import { envInfo, resetStores, toastTexts } from '../testing/fixtures'
import type { RemoteInfo, Settings as SettingsRecord } from '../types'
import Settings from '../views/Settings.vue'

const card = (view: VueWrapper) => view.get('.remote-card')
const button = (view: VueWrapper, name: string) => card(view).get(`.${name}`)
const disabled = (view: VueWrapper, name: string) => button(view, name).attributes('disabled') !== undefined
const fullMac: RemoteInfo = { macos: '15.1', flutter: 'Flutter 3.24.0 • channel stable', xcode: 'Xcode 16.1', cocoapods: '1.16.2' }

describe('remote-Mac card', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
    appStore.env = envInfo()
    appStore.settings.remote = { host: '192.168.1.20', user: 'dev', port: 0 }
    handlers.save_settings = () => null
    handlers.get_settings = () => ({ ...(callsOf('save_settings').at(-1)?.value as SettingsRecord) })
    handlers.remote_check = () => fullMac
    handlers.remote_public_key = () => 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA vellacor-builder'
    handlers.remote_authorize = () => null
  })

  it('needs a host and a user to check or authorise, but not to copy the key', async () => {
    const view = mount(Settings)
    expect([disabled(view, 'authorize'), disabled(view, 'check'), disabled(view, 'copy-key')]).toEqual([false, false, false])
    await card(view).get('.user').setValue('  ')
    expect([disabled(view, 'authorize'), disabled(view, 'check'), disabled(view, 'copy-key')]).toEqual([true, true, false])
  })

  it('saves first, then checks the form as typed and shows what the Mac has', async () => {
    const view = mount(Settings)
    await view.findAll('input')[0].setValue('/opt/flutter')
    await card(view).get('.host').setValue(' mac.local ')
    await card(view).get('.port').setValue('')
    await button(view, 'check').trigger('click')
    expect(disabled(view, 'copy-key')).toBe(true)
    await flushPromises()
    expect(callsOf('save_settings')[0].value).toMatchObject({ flutterPath: '/opt/flutter', remote: { host: 'mac.local', user: 'dev', port: 22 } })
    expect(callsOf('remote_check')).toEqual([{ remote: { host: 'mac.local', user: 'dev', port: 22 } }])
    expect(card(view).get('.result').text()).toBe('macOS 15.1Flutter Flutter 3.24.0 • channel stableXcode Xcode 16.1CocoaPods 1.16.2')
    expect(card(view).findAll('.result .absent')).toHaveLength(0)
    expect(toastTexts()).toEqual([['连接成功', 'ok']])
  })

  it('names what the Mac still lacks, in the danger colour', async () => {
    handlers.remote_check = () => ({ ...fullMac, cocoapods: '' })
    const view = mount(Settings)
    await button(view, 'check').trigger('click')
    await flushPromises()
    const pods = card(view).get('[data-tool="cocoapods"]')
    expect(pods.text()).toBe('CocoaPods 未安装')
    expect(pods.classes()).toContain('absent')
    expect(toastTexts()).toEqual([['连接成功，但这台 Mac 还缺 CocoaPods', 'info']])
  })

  it('clears the last result when a check fails, and saves all the same', async () => {
    const view = mount(Settings)
    await button(view, 'check').trigger('click')
    await flushPromises()
    handlers.remote_check = () => {
      throw '免密登录还没配置好：请在「设置 → 远程 Mac」点「配置免密登录」，输入一次 Mac 的登录密码'
    }
    await button(view, 'check').trigger('click')
    await flushPromises()
    expect(card(view).find('.result').exists()).toBe(false)
    expect(callsOf('save_settings')).toHaveLength(2)
    expect(toastTexts().at(-1)).toEqual(['免密登录还没配置好：请在「设置 → 远程 Mac」点「配置免密登录」，输入一次 Mac 的登录密码', 'error'])
    expect(disabled(view, 'check')).toBe(false)
  })

  it('shows and copies the public key', async () => {
    const view = mount(Settings)
    await button(view, 'copy-key').trigger('click')
    await flushPromises()
    expect(card(view).get('.public-key').text()).toBe('ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA vellacor-builder')
    expect(toastTexts()).toEqual([['已复制', 'ok']])
  })

  it.each([
    ['macos', 'Windows', '在弹出的命令行窗口里输入一次 Mac 的登录密码', '已打开命令行窗口，在里面输入一次 Mac 的登录密码'],
    ['linux', 'Linux', '在打开的终端窗口里输入一次 Mac 的登录密码（找不到终端程序时，会给出一条命令', '已打开终端窗口，在里面输入一次 Mac 的登录密码'],
  ])('on %s, opens the key installation and says where to type the password', async (os, host, step, toast) => {
    appStore.env = envInfo({ os })
    const view = mount(Settings)
    expect(card(view).get('.card-title .sub').text()).toBe(`${host} 不能直接打包 iOS（苹果只允许在 Mac 上编译）。`)
    expect(card(view).findAll('.steps li')[1].text()).toContain(step)
    await button(view, 'authorize').trigger('click')
    await flushPromises()
    expect(callsOf('remote_authorize')).toEqual([{ remote: { host: '192.168.1.20', user: 'dev', port: 22 } }])
    expect(toastTexts()).toEqual([[toast, 'info']])
    expect(card(view).find('.authorize-failure').exists()).toBe(false)
  })

  it('keeps a failed key installation readable, with the command to run by hand', async () => {
    const failure = "无法打开终端: 没有找到可以打开的终端程序。请自己打开一个终端，运行 sh '/tmp/vellacor-authorize-x/vellacor-authorize.command'"
    handlers.remote_authorize = () => {
      throw failure
    }
    const view = mount(Settings)
    await button(view, 'authorize').trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([[failure, 'error']])
    expect(card(view).get('.authorize-failure').text()).toBe(failure)
    handlers.remote_authorize = () => null
    await button(view, 'authorize').trigger('click')
    await flushPromises()
    expect(card(view).find('.authorize-failure').exists()).toBe(false)
  })

  it('promises no remote build; on a Mac it notes that this computer builds iOS itself', async () => {
    const view = mount(Settings)
    expect(card(view).text()).not.toContain('上传')
    expect(card(view).findAll('.steps li')).toHaveLength(3)
    expect(card(view).find('.mac-notice').exists()).toBe(false)
    appStore.env = envInfo({ os: 'macos' })
    await flushPromises()
    expect(card(view).get('.mac-notice').text()).toContain('当前电脑就是 Mac，可以直接打包 iOS')
    await button(view, 'check').trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['连接成功，可以打包 iOS 了', 'ok']])
  })
})
