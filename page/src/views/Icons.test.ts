import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { callsOf, emit, handlers, openDialog, resetShell } from '../testing/fakeShell'
import { project, resetStores, toastTexts } from '../testing/fixtures'
import Icons from './Icons.vue'

const button = (view: VueWrapper, text: string) => view.findAll('button').find((b) => b.text().includes(text))!
const generateButton = (view: VueWrapper) => button(view, '生成并替换')
const dataUrl = (path: string) => `data:image/png;base64,${btoa(path)}`

async function mountView() {
  const view = mount(Icons)
  await flushPromises()
  return view
}

async function drop(...paths: string[]) {
  emit('shell:drag-drop', { type: 'drop', paths })
  await flushPromises()
}

async function loadPicture(view: VueWrapper, width: number, height: number) {
  const img = view.get('.picture')
  Object.defineProperty(img.element, 'naturalWidth', { value: width, configurable: true })
  Object.defineProperty(img.element, 'naturalHeight', { value: height, configurable: true })
  await img.trigger('load')
}

describe('icons view', () => {
  enableAutoUnmount(afterEach)

  beforeEach(() => {
    resetStores()
    resetShell()
    appStore.project = project()
    appStore.page = 'icons'
    handlers.read_image = ({ path }) => dataUrl(path as string)
    handlers.generate_icons = () => ['Android: 已生成 mdpi ~ xxxhdpi 共 5 种尺寸', 'iOS: 已生成 19 种尺寸']
    handlers.save_project_prefs = () => null
    handlers.load_project = () => project({ icon: 'data:image/png;base64,bmV3' })
  })

  it('offers a tile per platform folder and drops stored platforms the project lacks', async () => {
    appStore.settings.projectPrefs[project().path] = { icons: { platforms: ['web', 'macos'] } }
    const view = await mountView()
    expect(view.findAll('.platform').map((t) => t.text())).toEqual([
      'Androidmdpi ~ xxxhdpi 5 种', 'iOSiPhone / iPad / App Store 19 种', 'macOS16 ~ 1024 共 7 种', 'Windows.ico 内含 7 种',
    ])
    expect(view.findAll('.platform.selected').map((t) => t.attributes('data-platform'))).toEqual(['macos'])
    expect((view.get('[data-platform="macos"] input').element as HTMLInputElement).checked).toBe(true)
  })

  it('takes a picture from the picker, and nothing when it is cancelled', async () => {
    const view = await mountView()
    expect(generateButton(view).attributes('disabled')).toBeDefined()
    await view.get('.pick').trigger('click')
    await flushPromises()
    expect(openDialog).toHaveBeenCalledWith({
      multiple: false, title: '选择 Logo 图片', filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
    })
    expect(callsOf('read_image')).toEqual([])
    openDialog.mockResolvedValueOnce('/home/dev/logo.PNG')
    await view.get('.pick').trigger('click')
    await flushPromises()
    expect(callsOf('read_image')).toEqual([{ path: '/home/dev/logo.PNG' }])
    expect(view.get('.picture').attributes('src')).toBe(dataUrl('/home/dev/logo.PNG'))
    expect(generateButton(view).attributes('disabled')).toBeUndefined()
  })

  it.each([['/home/dev/logo.gif'], ['/home/dev/assets']])('refuses %s with a toast and keeps the picture', async (path) => {
    const view = await mountView()
    await drop('/home/dev/logo.png')
    await drop(path)
    expect(toastTexts()).toEqual([['请选择 PNG / JPG / WebP 图片', 'error']])
    expect(callsOf('read_image')).toHaveLength(1)
    expect(view.get('.picture').attributes('src')).toBe(dataUrl('/home/dev/logo.png'))
  })

  it('keeps the current picture when the back end cannot read the new one', async () => {
    const view = await mountView()
    await drop('/home/dev/logo.png')
    handlers.read_image = () => {
      throw '无法读取图片'
    }
    await drop('/home/dev/broken.webp')
    expect(toastTexts()).toEqual([['无法读取图片', 'error']])
    expect(view.get('.picture').attributes('src')).toBe(dataUrl('/home/dev/logo.png'))
  })

  it('takes only the first dropped path of a drop, and ignores other drag events', async () => {
    await mountView()
    emit('shell:drag-drop', { type: 'over', paths: ['/home/dev/a.png'] })
    emit('shell:drag-drop', { type: 'drop', paths: [] })
    await drop('/home/dev/a.png', '/home/dev/b.png')
    expect(callsOf('read_image')).toEqual([{ path: '/home/dev/a.png' }])
  })

  it('ignores drops while another page is shown', async () => {
    await mountView()
    appStore.page = 'home'
    await drop('/home/dev/a.png')
    expect(callsOf('read_image')).toEqual([])
  })

  it.each([
    [1024, 768, 'warn', '非正方形，会自动居中补齐'],
    [512, 512, 'warn', '尺寸偏小，大图标可能模糊'],
    [1024, 1024, 'ok', ''],
  ])('tags a %i × %i picture as %s', async (width, height, style, text) => {
    const view = await mountView()
    await drop('/home/dev/logo.png')
    expect(view.find('.size').exists()).toBe(false)
    await loadPicture(view, width, height)
    expect(view.get('.size .tag').text()).toBe(`${width} × ${height}`)
    expect(view.get('.size .tag').classes()).toContain(style)
    expect(view.get('.size').text()).toBe(`${width} × ${height}${text}`)
  })

  it('forgets the size of the previous picture, but not when the same one is taken again', async () => {
    const view = await mountView()
    await drop('/home/dev/logo.png')
    await loadPicture(view, 512, 512)
    await drop('/home/dev/logo.png')
    expect(view.find('.size').exists()).toBe(true)
    // A picture the web view cannot draw has no natural size.
    await loadPicture(view, 0, 0)
    await drop('/home/dev/other.png')
    expect(view.find('.size').exists()).toBe(false)
  })

  it('shows a preview per available platform but the web, following the options', async () => {
    appStore.project = project({ platforms: ['android', 'macos', 'web'] })
    const view = await mountView()
    await drop('/home/dev/logo.png')
    expect(view.findAll('.preview').map((p) => p.attributes('data-preview'))).toEqual(['android', 'macos'])
    expect(view.find('[data-preview="android"] .adaptive').exists()).toBe(false)
    expect(view.find('[data-preview="macos"] .mac-rounded').exists()).toBe(true)
    await view.findAll('.switch input')[0].setValue(true)
    await view.findAll('.switch input')[1].setValue(false)
    expect(view.find('[data-preview="android"] .adaptive').exists()).toBe(true)
    expect(view.find('[data-preview="macos"] .plain').exists()).toBe(true)
  })

  it('asks for a platform when every tile is unticked, without a call', async () => {
    const view = await mountView()
    await drop('/home/dev/logo.png')
    for (const tile of view.findAll('.platform')) await tile.trigger('click')
    expect(view.findAll('.platform.selected')).toHaveLength(0)
    await generateButton(view).trigger('click')
    expect(toastTexts()).toEqual([['请至少选择一个平台', 'info']])
    expect(callsOf('generate_icons')).toEqual([])
  })

  it('generates, stores the options, reloads the project, and starts the next view from them', async () => {
    const view = await mountView()
    await drop('/home/dev/logo.png')
    await view.get('[data-platform="android"]').trigger('click')
    await view.get('[data-platform="android"]').trigger('click')
    await view.get('.field input.mono').setValue('#0A0A0A')
    await view.findAll('.switch input')[0].setValue(true)
    await generateButton(view).trigger('click')
    await flushPromises()
    const options = { platforms: ['ios', 'macos', 'windows', 'android'], background: '#0A0A0A', androidAdaptive: true, macRounded: true }
    expect(callsOf('generate_icons')).toEqual([{ path: '/home/dev/demo_app', options: { source: '/home/dev/logo.png', ...options } }])
    expect(Object.keys(callsOf('generate_icons')[0].options as object)).toEqual(['source', 'platforms', 'background', 'androidAdaptive', 'macRounded'])
    expect(callsOf('save_project_prefs')).toEqual([{ path: '/home/dev/demo_app', prefs: { icons: options } }])
    expect(callsOf('load_project')).toEqual([{ path: '/home/dev/demo_app' }])
    expect(appStore.project?.icon).toBe('data:image/png;base64,bmV3')
    expect(toastTexts()).toEqual([['图标已生成并写入项目', 'ok']])
    expect(view.findAll('.result').map((r) => r.text())).toEqual(['Android: 已生成 mdpi ~ xxxhdpi 共 5 种尺寸', 'iOS: 已生成 19 种尺寸'])
    await drop('/home/dev/next.png')
    expect(view.findAll('.result')).toHaveLength(0)

    const next = await mountView()
    expect(next.findAll('.platform.selected').map((t) => t.attributes('data-platform'))).toEqual(['android', 'ios', 'macos', 'windows'])
    expect((next.get('.field input.mono').element as HTMLInputElement).value).toBe('#0A0A0A')
    expect((next.get('input[type="color"]').element as HTMLInputElement).value).toBe('#0a0a0a')
  })

  it('shows a failed run, stores nothing and can run again', async () => {
    handlers.generate_icons = () => {
      throw '项目中没有所选平台的目录'
    }
    const view = await mountView()
    await drop('/home/dev/logo.png')
    await generateButton(view).trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['项目中没有所选平台的目录', 'error']])
    expect(callsOf('save_project_prefs')).toEqual([])
    expect(callsOf('load_project')).toEqual([])
    expect(generateButton(view).attributes('disabled')).toBeUndefined()
    expect(view.find('.spinner').exists()).toBe(false)
  })

  it('keeps the shown lines when storing the options fails', async () => {
    handlers.save_project_prefs = () => {
      throw '写入失败 settings.json: Permission denied'
    }
    const view = await mountView()
    await drop('/home/dev/logo.png')
    await generateButton(view).trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['写入失败 settings.json: Permission denied', 'error']])
    expect(view.findAll('.result')).toHaveLength(2)
    expect(callsOf('load_project')).toEqual([])
  })
})
