import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { callsOf, handlers, resetShell } from '../testing/fakeShell'
import { project, resetStores, toastTexts } from '../testing/fixtures'
import AppInfo from './AppInfo.vue'

const button = (view: VueWrapper, text: string) => view.findAll('button').find((b) => b.text().includes(text))!
const field = (view: VueWrapper, label: string) =>
  view.findAll('.field').find((f) => f.find('label').text() === label)!.find('input')

describe('app-information view', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
    appStore.project = project()
  })

  it('enables saving only when something changed, and puts the values back on 还原', async () => {
    const view = mount(AppInfo)
    expect(button(view, '保存到项目').attributes('disabled')).toBeDefined()
    await field(view, '应用名称').setValue('新名字')
    expect(button(view, '保存到项目').attributes('disabled')).toBeUndefined()
    await button(view, '还原').trigger('click')
    expect((field(view, '应用名称').element as HTMLInputElement).value).toBe('演示应用')
    expect(button(view, '保存到项目').attributes('disabled')).toBeDefined()
  })

  it('sends a changed build number with the version name and lists the change lines', async () => {
    handlers.save_project_config = () => ['版本号 → pubspec.yaml']
    handlers.load_project = () => project({ buildNumber: '8' })
    const view = mount(AppInfo)
    await button(view, '+1').trigger('click')
    await button(view, '保存到项目').trigger('click')
    await flushPromises()
    const [{ update }] = callsOf('save_project_config') as { update: Record<string, string> }[]
    expect(update).toMatchObject({ versionName: '1.2.3', buildNumber: '8', appName: '' })
    expect(toastTexts()).toEqual([['已保存，修改了 1 处', 'ok']])
    expect(view.text()).toContain('本次修改')
    expect(view.text()).toContain('版本号 → pubspec.yaml')
    expect(button(view, '保存到项目').attributes('disabled')).toBeDefined()
  })

  it('shows a refused save in an error toast and keeps what was typed', async () => {
    handlers.save_project_config = () => {
      throw '版本号格式应为 1.0.0'
    }
    const view = mount(AppInfo)
    await field(view, '版本号 (versionName)').setValue('1.0.x')
    await button(view, '保存到项目').trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['版本号格式应为 1.0.0', 'error']])
    expect((field(view, '版本号 (versionName)').element as HTMLInputElement).value).toBe('1.0.x')
    expect(button(view, '保存到项目').attributes('disabled')).toBeUndefined()
    expect(view.find('.spinner').exists()).toBe(false)
  })

  it('syncs the Android id to the Apple platforms the project has, with hyphens', async () => {
    appStore.project = project({ macos: null })
    const view = mount(AppInfo)
    await field(view, '包名 (applicationId)').setValue(' com.my_co.app_x ')
    await button(view, '同步到苹果').trigger('click')
    expect(toastTexts()).toEqual([['已同步到 iOS / macOS（下划线已替换为 -）', 'info']])
    handlers.save_project_config = () => []
    handlers.load_project = () => appStore.project
    await button(view, '保存到项目').trigger('click')
    await flushPromises()
    const [{ update }] = callsOf('save_project_config') as { update: Record<string, string> }[]
    expect(update).toMatchObject({ androidApplicationId: 'com.my_co.app_x', iosBundleId: 'com.my-co.app-x', macosBundleId: '' })
    expect(toastTexts()).toContainEqual(['没有需要修改的内容', 'ok'])
    await field(view, '包名 (applicationId)').setValue('  ')
    await button(view, '同步到苹果').trigger('click')
    expect(toastTexts()).toContainEqual(['请先填写安卓包名', 'info'])
  })
})
