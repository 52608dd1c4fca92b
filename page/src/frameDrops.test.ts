import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('./shell', () => import('./testing/fakeShell'))
import App from './App.vue'
import { appStore } from './stores/app'
import { callsOf, emit, handlers, resetShell } from './testing/fakeShell'
import { envInfo, project, resetStores, toastTexts } from './testing/fixtures'

async function drop(path: string) {
  emit('shell:drag-drop', { type: 'drop', paths: [path] })
  await flushPromises()
}

async function show(app: VueWrapper, page: string) {
  await app.get(`[data-page="${page}"]`).trigger('click')
}

const picture = (app: VueWrapper) => app.find('.icons .picture')

describe('drops on the icons and signing views', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
    handlers.get_settings = () => appStore.settings
    handlers.check_env = () => envInfo()
    handlers.load_project = ({ path }) => project({ path: path as string })
    handlers.read_image = ({ path }) => `data:image/png;base64,${btoa(path as string)}`
  })

  it('gives a picture to the open project\'s icons view only, and never opens a project there', async () => {
    const app = mount(App)
    await flushPromises()
    await drop('/home/dev/one')
    await show(app, 'icons')
    await drop('/home/dev/one/logo.png')
    expect(picture(app).attributes('src')).toBe(`data:image/png;base64,${btoa('/home/dev/one/logo.png')}`)

    await drop('/home/dev/two')
    await drop('/home/dev/one/logo.gif')
    expect(toastTexts().filter(([, type]) => type === 'error')).toEqual([
      ['请选择 PNG / JPG / WebP 图片', 'error'], ['请选择 PNG / JPG / WebP 图片', 'error'],
    ])
    expect(appStore.project?.path).toBe('/home/dev/one')

    await show(app, 'home')
    await drop('/home/dev/two')
    await show(app, 'icons')
    expect(picture(app).exists()).toBe(false)
    await drop('/home/dev/two/other.png')
    expect(callsOf('read_image').map((c) => c.path)).toEqual(['/home/dev/one/logo.png', '/home/dev/two/other.png'])

    await show(app, 'home')
    await drop('/home/dev/one')
    await show(app, 'icons')
    expect(picture(app).attributes('src')).toBe(`data:image/png;base64,${btoa('/home/dev/one/logo.png')}`)

    await show(app, 'signing')
    await drop('/home/dev/two')
    await drop('/home/dev/two/other.png')
    expect(callsOf('load_project').map((c) => c.path)).toEqual(['/home/dev/one', '/home/dev/two', '/home/dev/one'])
    expect(callsOf('read_image')).toHaveLength(2)
  })
})
