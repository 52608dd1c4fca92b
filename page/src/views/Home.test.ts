import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { callsOf, handlers, openDialog, resetShell, revealItemInDir } from '../testing/fakeShell'
import { project, resetStores } from '../testing/fixtures'
import Home from './Home.vue'

describe('home view', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
    appStore.settings.recentProjects = ['/home/dev/demo_app', '/home/dev/other']
    handlers.remove_recent = () => null
    handlers.get_settings = () => ({ ...appStore.settings, recentProjects: ['/home/dev/other'] })
    handlers.load_project = ({ path }) => project({ path: path as string })
  })

  it('lists no recent project with its empty text', () => {
    appStore.settings.recentProjects = []
    expect(mount(Home).text()).toContain('还没有打开过项目')
  })

  it('removes a recent entry without opening it, keeping the open project', async () => {
    appStore.project = project()
    const view = mount(Home)
    const rows = view.findAll('.recent')
    expect(rows[0].classes()).toContain('current')
    expect(rows[1].text()).toContain('other')
    await rows[0].get('button[title="移除"]').trigger('click')
    await flushPromises()
    expect(callsOf('remove_recent')).toEqual([{ path: '/home/dev/demo_app' }])
    expect(callsOf('load_project')).toEqual([])
    expect(appStore.project?.path).toBe('/home/dev/demo_app')
    expect(view.findAll('.recent')).toHaveLength(1)
  })

  it('opens a recent row and a folder chosen in the dialog', async () => {
    const view = mount(Home)
    await view.findAll('.recent')[1].trigger('click')
    await flushPromises()
    expect(appStore.project?.path).toBe('/home/dev/other')
    openDialog.mockResolvedValueOnce('/home/dev/picked')
    await view.get('.chooser').trigger('click')
    await flushPromises()
    expect(openDialog).toHaveBeenCalledWith({ directory: true, multiple: false, title: '选择 Flutter 项目目录' })
    expect(appStore.project?.path).toBe('/home/dev/picked')
    expect(view.get('.chooser').text()).toContain('切换项目')
  })

  it('shows the project card with platforms and signing state, and reveals the pubspec', async () => {
    appStore.project = project({ platforms: ['android', 'web'] })
    const view = mount(Home)
    expect(view.findAll('.platforms .tag').map((t) => t.text())).toEqual(['Android', 'Web'])
    expect(view.text()).toContain('未配置（release 包会使用 debug 签名）')
    await view.get('.project-path').trigger('click')
    expect(revealItemInDir).toHaveBeenCalledWith('/home/dev/demo_app/pubspec.yaml')
    const signed = project()
    signed.android!.signing = { keyProperties: true, gradlePatched: true, storeFile: '/k.jks', storeFileExists: true, keyAlias: 'upload' }
    appStore.project = signed
    await flushPromises()
    expect(view.text()).toContain('已配置 · upload')
  })
})
