import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { callsOf, handlers, resetShell, revealItemInDir, saveDialog, openDialog } from '../testing/fakeShell'
import { project, resetStores, toastTexts } from '../testing/fixtures'
import type { KeystoreInfo, ProjectInfo, SigningStatus } from '../types'
import Signing from './Signing.vue'

const button = (view: VueWrapper, text: string) => view.findAll('button').find((b) => b.text().includes(text))!
const field = (view: VueWrapper, label: string) =>
  view.findAll('.field').find((f) => f.find('label').text() === label)!.find('input, select')
const value = (view: VueWrapper, label: string) => (field(view, label).element as HTMLInputElement).value

const keystore = (fields: Partial<KeystoreInfo> = {}): KeystoreInfo => ({
  storeFile: '/home/dev/demo_app/android/app/demo_app.jks', alias: 'upload', aliases: ['upload'],
  md5: '4F:1A', md5Plain: '4f1a', sha1: 'AA:BB', sha256: 'CC:DD', owner: 'CN=Demo, C=CN',
  validFrom: 'Tue Dec 15 11:00:00 UTC 2026', validUntil: 'Sat Nov 21 11:00:00 UTC 2126', ...fields,
})

function withSigning(signing: Partial<SigningStatus>): ProjectInfo {
  const open = project()
  open.android!.signing = { ...open.android!.signing, ...signing }
  return open
}

const signed = { keyProperties: true, gradlePatched: true, storeFile: '/home/dev/demo_app/android/app/demo_app.jks', storeFileExists: true, keyAlias: 'upload' }

async function mountView() {
  const view = mount(Signing)
  await flushPromises()
  return view
}

async function fillPasswords(view: VueWrapper, password: string, confirm = password) {
  await field(view, '密码').setValue(password)
  await field(view, '确认密码').setValue(confirm)
}

describe('signing view: current signing', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
  })

  it('shows only the head and a notice for a project without android', async () => {
    appStore.project = project({ android: null, platforms: ['ios'] })
    const view = await mountView()
    expect(view.text()).toBe('安卓签名生成或导入 keystore，自动写入 key.properties 并配置 build.gradle 的 release 签名这个项目没有 android 目录')
    expect(callsOf('project_keystore_info')).toEqual([])
  })

  it('warns that release packages are debug-signed when there is no key.properties', async () => {
    appStore.project = project()
    const view = await mountView()
    expect(callsOf('project_keystore_info')).toEqual([])
    expect(view.get('.status .tag').text()).toBe('未配置')
    expect(view.get('.status .notice.warn').text()).toBe(
      '项目还没有配置 release 签名，现在打的包是 debug 签名，不能上架应用商店，覆盖安装也会出问题。在下面生成一个新签名或者导入已有的。',
    )
    expect(view.get('.status .notice b').text()).toBe('不能上架应用商店')
    expect(button(view, '打开所在文件夹')).toBeUndefined()
  })

  it('shows why a keystore named by key.properties cannot be read, with the folder button', async () => {
    const missing = '/home/dev/demo_app/android/app/gone.jks'
    appStore.project = withSigning({ ...signed, storeFile: missing, storeFileExists: false })
    handlers.project_keystore_info = () => {
      throw `签名文件不存在: ${missing}`
    }
    const view = await mountView()
    expect(view.get('.status .tag').text()).toBe('未配置')
    expect(view.get('.status .notice.danger').text()).toBe(`读取签名失败：签名文件不存在: ${missing}`)
    await button(view, '打开所在文件夹').trigger('click')
    expect(revealItemInDir).toHaveBeenCalledWith(missing)
  })

  it('shows the fingerprints and the unpatched-build notice together', async () => {
    appStore.project = withSigning({ ...signed, gradlePatched: false })
    handlers.project_keystore_info = () => keystore()
    const view = await mountView()
    expect(callsOf('project_keystore_info')).toEqual([{ path: '/home/dev/demo_app' }])
    expect(view.get('.status .tag').text()).toBe('未配置')
    expect(view.get('.status .fingerprints').text()).toContain('4f1a')
    expect(view.get('.status .notice.warn').text()).toBe('有 key.properties，但 build.gradle 还没用上它。在下面重新「应用到项目」就能修好。')
  })

  it('marks a patched project with an existing keystore as configured and follows a reload', async () => {
    appStore.project = withSigning(signed)
    handlers.project_keystore_info = () => keystore()
    const view = await mountView()
    expect(view.get('.status .tag').classes()).toContain('ok')
    expect(view.get('.status .tag').text()).toBe('已配置')
    appStore.project = withSigning({ ...signed, storeFileExists: false })
    await flushPromises()
    expect(view.get('.status .tag').text()).toBe('未配置')
  })
})

describe('signing view: new keystore', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
    appStore.project = project()
    handlers.generate_keystore = ({ request }) => keystore({ storeFile: (request as { output: string }).output })
    handlers.apply_signing = () => ['写入 android/key.properties', '修改 android/app/build.gradle']
    handlers.load_project = () => withSigning(signed)
    handlers.project_keystore_info = () => keystore()
  })

  it('refuses a short or unconfirmed password without any call', async () => {
    const view = await mountView()
    await fillPasswords(view, '12345')
    await button(view, '生成签名').trigger('click')
    await fillPasswords(view, '123456', '1234567')
    await button(view, '生成签名').trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['密码至少 6 位', 'error'], ['两次输入的密码不一致', 'error']])
    expect(callsOf('generate_keystore')).toEqual([])
  })

  it('generates, applies, reloads and reads the project keystore again', async () => {
    const view = await mountView()
    await fillPasswords(view, 'secret1')
    await field(view, '名字 / 域名 (CN)').setValue('Demo')
    await field(view, '格式').setValue('JKS')
    await button(view, '生成签名').trigger('click')
    await flushPromises()
    expect(callsOf('generate_keystore')).toEqual([{
      request: {
        output: '/home/dev/demo_app/android/app/demo_app.jks', alias: 'upload', password: 'secret1', validityYears: 100,
        storeType: 'JKS', cn: 'Demo', ou: '', o: '', l: '', st: '', c: 'CN',
      },
    }])
    expect(callsOf('apply_signing')).toEqual([{
      path: '/home/dev/demo_app', storeFile: '/home/dev/demo_app/android/app/demo_app.jks', alias: 'upload',
      storePassword: 'secret1', keyPassword: 'secret1',
    }])
    expect(callsOf('load_project')).toEqual([{ path: '/home/dev/demo_app' }])
    expect(callsOf('project_keystore_info')).toEqual([{ path: '/home/dev/demo_app' }])
    expect(toastTexts()).toEqual([['签名文件已生成', 'ok'], ['已配置到项目，release 包将使用这个签名', 'ok']])
    expect(view.get('.status .tag').text()).toBe('已配置')
    expect(view.find('.status .fingerprints').exists()).toBe(true)
    expect(view.findAll('.result').map((r) => r.text())).toEqual(['写入 android/key.properties', '修改 android/app/build.gradle'])
    expect(view.find('.separated .fingerprints').exists()).toBe(true)
  })

  it('only generates when the apply switch is off, leaving the status as it was', async () => {
    const view = await mountView()
    await fillPasswords(view, 'secret1')
    await view.get('.apply input').setValue(false)
    await button(view, '生成签名').trigger('click')
    await flushPromises()
    expect(callsOf('generate_keystore')).toHaveLength(1)
    expect(callsOf('apply_signing')).toEqual([])
    expect(callsOf('load_project')).toEqual([])
    expect(view.get('.status .tag').text()).toBe('未配置')
    expect(view.get('.separated .fingerprints').text()).toContain('AA:BB')
  })

  it('keeps a generated keystore shown when applying it fails, and the form as typed', async () => {
    handlers.apply_signing = () => {
      throw 'build.gradle 里已经有 release 签名配置'
    }
    const view = await mountView()
    await fillPasswords(view, 'secret1')
    await button(view, '生成签名').trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['签名文件已生成', 'ok'], ['build.gradle 里已经有 release 签名配置', 'error']])
    expect(view.find('.separated .fingerprints').exists()).toBe(true)
    expect(value(view, '密码')).toBe('secret1')
    expect(button(view, '生成签名').attributes('disabled')).toBeUndefined()
  })

  it('shows the refusal to overwrite an existing keystore', async () => {
    const refusal = '文件已存在，为防止覆盖已有签名，请换一个文件名: /home/dev/demo_app/android/app/demo_app.jks'
    handlers.generate_keystore = () => {
      throw refusal
    }
    const view = await mountView()
    await fillPasswords(view, 'secret1')
    await button(view, '生成签名').trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([[refusal, 'error']])
    expect(view.find('.separated').exists()).toBe(false)
    expect(view.find('.spinner').exists()).toBe(false)
  })

  it('sends an emptied validity as text and a typed one as a number', async () => {
    const view = await mountView()
    await fillPasswords(view, 'secret1')
    await field(view, '有效期（年）').setValue('')
    await button(view, '生成签名').trigger('click')
    await flushPromises()
    await field(view, '有效期（年）').setValue('30')
    await button(view, '生成签名').trigger('click')
    await flushPromises()
    expect(callsOf('generate_keystore').map((c) => (c.request as { validityYears: unknown }).validityYears)).toEqual(['', 30])
  })

  it('fills both password fields with a random one', async () => {
    const view = await mountView()
    await button(view, '随机').trigger('click')
    expect(value(view, '密码')).toMatch(/^[A-HJ-NP-Za-km-np-z2-9]{16}$/)
    expect(value(view, '确认密码')).toBe(value(view, '密码'))
    expect(toastTexts()).toEqual([['已生成随机密码，请务必记下来', 'info']])
  })

  it('asks where to save, keeping the path when the picker is cancelled', async () => {
    const view = await mountView()
    saveDialog.mockResolvedValueOnce(null)
    await button(view, '选择').trigger('click')
    await flushPromises()
    expect(saveDialog).toHaveBeenCalledWith({
      title: '签名文件保存位置', defaultPath: '/home/dev/demo_app/android/app/demo_app.jks',
      filters: [{ name: 'Keystore', extensions: ['jks', 'keystore'] }],
    })
    expect(value(view, '保存位置')).toBe('/home/dev/demo_app/android/app/demo_app.jks')
    saveDialog.mockResolvedValueOnce('/home/dev/keys/release.keystore')
    await button(view, '选择').trigger('click')
    await flushPromises()
    expect(value(view, '保存位置')).toBe('/home/dev/keys/release.keystore')
  })

  it('disables every call button of both tabs while one call runs', async () => {
    let answer: (info: KeystoreInfo) => void = () => undefined
    handlers.generate_keystore = () => new Promise<KeystoreInfo>((resolve) => (answer = resolve))
    const view = await mountView()
    await fillPasswords(view, 'secret1')
    await button(view, '生成签名').trigger('click')
    expect(button(view, '生成签名').attributes('disabled')).toBeDefined()
    expect(button(view, '生成签名').find('.spinner').exists()).toBe(true)
    await view.get('[data-tab="import"]').trigger('click')
    expect(button(view, '读取签名信息').attributes('disabled')).toBeDefined()
    expect(button(view, '应用到项目').attributes('disabled')).toBeDefined()
    answer(keystore())
    await flushPromises()
    expect(button(view, '读取签名信息').attributes('disabled')).toBeUndefined()
  })
})

describe('signing view: importing a keystore', () => {
  const file = '/home/dev/keys/old.jks'

  beforeEach(async () => {
    resetStores()
    resetShell()
    appStore.project = project()
    handlers.keystore_info = ({ alias }) => keystore({ storeFile: file, alias: (alias as string) || 'first', aliases: ['first', 'second'] })
    handlers.apply_signing = () => ['写入 android/key.properties']
    handlers.load_project = () => withSigning(signed)
    handlers.project_keystore_info = () => keystore()
  })

  async function importTab() {
    const view = await mountView()
    await view.get('[data-tab="import"]').trigger('click')
    return view
  }

  it('asks for a file and a password before reading', async () => {
    const view = await importTab()
    await button(view, '读取签名信息').trigger('click')
    await field(view, '签名文件').setValue(file)
    await button(view, '读取签名信息').trigger('click')
    expect(toastTexts()).toEqual([['请选择文件并输入密码', 'info'], ['请选择文件并输入密码', 'info']])
    expect(callsOf('keystore_info')).toEqual([])
  })

  it('fills an empty alias from the reading and offers a choice of two private keys', async () => {
    const view = await importTab()
    await field(view, '签名文件').setValue(file)
    await field(view, '密钥库密码 (storePassword)').setValue('oldpass')
    expect(button(view, '应用到项目').attributes('disabled')).toBeDefined()
    await button(view, '读取签名信息').trigger('click')
    await flushPromises()
    expect(callsOf('keystore_info')).toEqual([{ storeFile: file, password: 'oldpass', alias: '' }])
    const alias = field(view, '别名 (alias)')
    expect(alias.element.tagName).toBe('SELECT')
    expect(alias.findAll('option').map((o) => o.text())).toEqual(['first', 'second'])
    expect((alias.element as HTMLSelectElement).value).toBe('first')
    await alias.setValue('second')
    await button(view, '应用到项目').trigger('click')
    await flushPromises()
    expect(callsOf('apply_signing')).toEqual([{ path: '/home/dev/demo_app', storeFile: file, alias: 'second', storePassword: 'oldpass', keyPassword: '' }])
    expect(callsOf('load_project')).toHaveLength(1)
    expect(callsOf('project_keystore_info')).toHaveLength(1)
    expect(toastTexts()).toEqual([['已配置到项目', 'ok']])
    expect(view.findAll('.result').map((r) => r.text())).toEqual(['写入 android/key.properties'])
  })

  it('waits for a new reading after another file is picked, but not after typing', async () => {
    const view = await importTab()
    await field(view, '签名文件').setValue(file)
    await field(view, '密钥库密码 (storePassword)').setValue('oldpass')
    await button(view, '读取签名信息').trigger('click')
    await flushPromises()
    await field(view, '签名文件').setValue('/home/dev/keys/other.jks')
    expect(button(view, '应用到项目').attributes('disabled')).toBeUndefined()
    openDialog.mockResolvedValueOnce(null)
    await button(view, '选择').trigger('click')
    await flushPromises()
    expect(button(view, '应用到项目').attributes('disabled')).toBeUndefined()
    openDialog.mockResolvedValueOnce('/home/dev/keys/new.p12')
    await button(view, '选择').trigger('click')
    await flushPromises()
    expect(openDialog).toHaveBeenLastCalledWith({
      multiple: false, title: '选择签名文件', filters: [{ name: 'Keystore', extensions: ['jks', 'keystore', 'p12', 'pfx'] }],
    })
    expect(value(view, '签名文件')).toBe('/home/dev/keys/new.p12')
    expect(button(view, '应用到项目').attributes('disabled')).toBeDefined()
    expect(view.find('.separated').exists()).toBe(false)
  })

  it('forgets the reading when a later one fails', async () => {
    const view = await importTab()
    await field(view, '签名文件').setValue(file)
    await field(view, '密钥库密码 (storePassword)').setValue('oldpass')
    await button(view, '读取签名信息').trigger('click')
    await flushPromises()
    handlers.keystore_info = () => {
      throw 'keystore 密码错误'
    }
    await button(view, '读取签名信息').trigger('click')
    await flushPromises()
    expect(toastTexts()).toEqual([['keystore 密码错误', 'error']])
    expect(button(view, '应用到项目').attributes('disabled')).toBeDefined()
    expect(view.find('.separated').exists()).toBe(false)
    expect(value(view, '密钥库密码 (storePassword)')).toBe('oldpass')
  })
})

describe('fingerprints panel', () => {
  const writeText = vi.fn(async () => undefined)

  beforeEach(() => {
    resetStores()
    resetShell()
    appStore.project = withSigning(signed)
    handlers.project_keystore_info = () => keystore()
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
  })
  afterEach(() => writeText.mockClear())

  it('copies the whole shown validity, both dates', async () => {
    const view = await mountView()
    const rows = view.get('.fingerprints').findAll('.label').map((l) => l.text())
    expect(rows).toEqual(['别名', 'MD5', 'MD5（微信）', 'SHA1', 'SHA256', '证书信息', '有效期'])
    const copy = view.get('.fingerprints').findAll('button[title="复制"]')
    await copy[6].trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('Tue Dec 15 11:00:00 UTC 2026 ~ Sat Nov 21 11:00:00 UTC 2126')
    expect(toastTexts()).toEqual([['已复制', 'ok']])
  })
})
