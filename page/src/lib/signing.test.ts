import { afterEach, describe, expect, it, vi } from 'vitest'
import { project } from '../testing/fixtures'
import type { KeystoreInfo } from '../types'
import { fingerprintRows, formProblem, keystoreRequest, newKeystoreForm, randomPassword } from './signing'

const info = (fields: Partial<KeystoreInfo> = {}): KeystoreInfo => ({
  storeFile: '/k/upload.jks', alias: 'upload', aliases: ['upload'], md5: 'AB:CD', md5Plain: 'abcd', sha1: '01:02',
  sha256: 'FF:EE', owner: 'CN=Demo', validFrom: 'Mon Jan 05 2026', validUntil: 'Thu Dec 12 2125', ...fields,
})

describe('new-keystore form', () => {
  it('starts with the keystore beside the app module, named after the pubspec', () => {
    expect(newKeystoreForm(project())).toEqual({
      output: '/home/dev/demo_app/android/app/demo_app.jks', alias: 'upload', validityYears: 100, storeType: 'PKCS12',
      password: '', confirm: '', cn: '', ou: '', o: '', l: '', st: '', c: 'CN', apply: true,
    })
    expect(newKeystoreForm(project({ path: 'C:\\dev\\demo\\', pubName: 'demo' })).output).toBe('C:\\dev\\demo\\android\\app\\demo.jks')
  })

  it.each([
    ['12345', '12345', '密码至少 6 位'],
    ['', '', '密码至少 6 位'],
    ['密码五个字', '密码五个字', '密码至少 6 位'],
    ['123456', '123457', '两次输入的密码不一致'],
    ['12345', '54321', '密码至少 6 位'],
    ['123456', '123456', null],
    ['六个汉字密码', '六个汉字密码', null],
  ])('password %j confirmed as %j gives %j', (password, confirm, problem) => {
    expect(formProblem({ ...newKeystoreForm(project()), password, confirm })).toBe(problem)
  })

  it('sends every field but the confirmation and the apply choice, an emptied validity as text', () => {
    const form = { ...newKeystoreForm(project()), password: 'secret1', confirm: 'secret1', cn: 'Demo', l: '厦门', validityYears: '' }
    const request = keystoreRequest(form)
    expect(Object.keys(request)).toEqual(['output', 'alias', 'password', 'validityYears', 'storeType', 'cn', 'ou', 'o', 'l', 'st', 'c'])
    expect(request).toMatchObject({ password: 'secret1', validityYears: '', cn: 'Demo', l: '厦门', c: 'CN' })
  })
})

describe('random password', () => {
  afterEach(() => vi.restoreAllMocks())

  it('has 16 characters from the alphabet without look-alikes', () => {
    for (let i = 0; i < 200; i++) expect(randomPassword()).toMatch(/^[A-HJ-NP-Za-km-np-z2-9]{16}$/)
  })

  it('picks each character by the drawn number modulo 56', () => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation((array) => {
      ;(array as Uint32Array).set([0, 55, 56, 8, 2 ** 32 - 1, 23, 24, 47, 48, 0, 0, 0, 0, 0, 0, 1])
      return array
    })
    // 2^32 - 1 leaves 31 modulo 56: h, the eighth small letter.
    expect(randomPassword()).toBe('A9AJhZaz2AAAAAAB')
  })
})

describe('fingerprints rows', () => {
  it('lists the non-empty values in order, with the hints of the WeChat MD5 and of SHA1', () => {
    expect(fingerprintRows(info())).toEqual([
      { label: '别名', value: 'upload', hint: '' },
      { label: 'MD5', value: 'AB:CD', hint: '' },
      { label: 'MD5（微信）', value: 'abcd', hint: '微信开放平台「应用签名」填这个' },
      { label: 'SHA1', value: '01:02', hint: '高德 / 百度地图、Firebase 用' },
      { label: 'SHA256', value: 'FF:EE', hint: '' },
      { label: '证书信息', value: 'CN=Demo', hint: '' },
      { label: '有效期', value: 'Mon Jan 05 2026 ~ Thu Dec 12 2125', hint: '' },
    ])
  })

  it('drops empty rows, and the validity when its start is unknown', () => {
    const rows = fingerprintRows(info({ owner: '', sha256: '', validFrom: '', validUntil: 'Thu Dec 12 2125' }))
    expect(rows.map((r) => r.label)).toEqual(['别名', 'MD5', 'MD5（微信）', 'SHA1'])
    expect(fingerprintRows(info({ validUntil: '' })).at(-1)).toEqual({ label: '有效期', value: 'Mon Jan 05 2026 ~ ', hint: '' })
  })
})
