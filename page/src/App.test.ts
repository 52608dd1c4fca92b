import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('./shell', () => import('./testing/fakeShell'))
import App from './App.vue'
import { appStore } from './stores/app'
import { buildStore } from './stores/build'
import { emit, handlers, resetShell } from './testing/fakeShell'
import { envInfo, project, resetStores, toastTexts } from './testing/fixtures'

async function mountApp() {
  const app = mount(App)
  await flushPromises()
  return app
}

describe('page frame', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
    handlers.get_settings = () => ({ ...appStore.settings, recentProjects: ['/home/dev/demo_app'] })
    handlers.check_env = () => envInfo()
    handlers.load_project = ({ path }) => project({ path: path as string, appName: `应用 ${path}` })
  })

  it('loads the settings and the environment when mounted', async () => {
    await mountApp()
    expect(appStore.settings.recentProjects).toEqual(['/home/dev/demo_app'])
    expect(appStore.env?.os).toBe('linux')
  })

  it('stays on the home view when a view needs a project and none is open', async () => {
    const app = await mountApp()
    await app.get('[data-page="info"]').trigger('click')
    expect(appStore.page).toBe('home')
    expect(toastTexts()).toEqual([['请先选择一个 Flutter 项目', 'info']])
    expect(app.get('[data-page="info"]').classes()).toContain('dim')
    await app.get('[data-page="settings"]').trigger('click')
    expect(appStore.page).toBe('settings')
    expect(app.text()).toContain('一般不用改，自动检测不到时再手动指定')
  })

  it('opens a dropped folder, except on the icons and signing views', async () => {
    const app = await mountApp()
    appStore.page = 'icons'
    emit('shell:drag-drop', { type: 'drop', paths: ['/home/dev/one'] })
    await flushPromises()
    expect(appStore.project).toBeNull()
    appStore.page = 'home'
    emit('shell:drag-drop', { type: 'over', paths: ['/home/dev/one'] })
    emit('shell:drag-drop', { type: 'drop', paths: [] })
    await flushPromises()
    expect(appStore.project).toBeNull()
    emit('shell:drag-drop', { type: 'drop', paths: ['/home/dev/one', '/home/dev/two'] })
    await flushPromises()
    expect(appStore.project?.path).toBe('/home/dev/one')
    expect(toastTexts()).toContainEqual(['已打开项目', 'ok'])
    expect(app.get('.project-card').text()).toContain('v1.2.3+7')
  })

  it('keeps each view while moving around, and gives another project fresh views', async () => {
    const app = await mountApp()
    emit('shell:drag-drop', { type: 'drop', paths: ['/home/dev/one'] })
    await flushPromises()
    await app.get('[data-page="info"]').trigger('click')
    await app.get('input').setValue('改过的名字')
    await app.get('[data-page="home"]').trigger('click')
    await app.get('[data-page="info"]').trigger('click')
    expect((app.get('input').element as HTMLInputElement).value).toBe('改过的名字')
    emit('shell:drag-drop', { type: 'drop', paths: ['/home/dev/two'] })
    await flushPromises()
    expect((app.get('input').element as HTMLInputElement).value).toBe('应用 /home/dev/two')
  })

  it('shows the pulsing dot on the build entry while a build runs', async () => {
    const app = await mountApp()
    expect(app.find('[data-page="build"] .pulse').exists()).toBe(false)
    buildStore.running = true
    await flushPromises()
    expect(app.find('[data-page="build"] .pulse').exists()).toBe(true)
  })
})
