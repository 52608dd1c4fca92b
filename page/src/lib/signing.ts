// The signing view's logic: the new-keystore form and the request made from it,
// the random password, and the rows of the fingerprints panel.
import type { KeystoreInfo, KeystoreRequest, ProjectInfo, SigningStatus } from '../types'
import { joinPath } from './format'

// The request's fields, with the validity as the field holds it: a number from
// its arrows, or the text typed (an emptied field gives ""), which the back end reads.
export type NewKeystoreForm = Omit<KeystoreRequest, 'validityYears'> & {
  validityYears: number | string
  confirm: string
  apply: boolean
}

export interface ImportForm { storeFile: string; password: string; alias: string; keyPassword: string }

export function newKeystoreForm(project: ProjectInfo | null): NewKeystoreForm {
  const output = project ? joinPath(project.path, 'android', 'app', `${project.pubName}.jks`) : ''
  return {
    output, alias: 'upload', validityYears: 100, storeType: 'PKCS12', password: '', confirm: '',
    cn: '', ou: '', o: '', l: '', st: '', c: 'CN', apply: true,
  }
}

export function importForm(): ImportForm {
  return { storeFile: '', password: '', alias: '', keyPassword: '' }
}

export function isConfigured(signing: SigningStatus | undefined): boolean {
  return Boolean(signing?.gradlePatched && signing.storeFileExists)
}

// The toast that stops a generation before any call, or null when the form may go.
export function formProblem(form: NewKeystoreForm): string | null {
  if ([...form.password].length < 6) return '密码至少 6 位'
  if (form.password !== form.confirm) return '两次输入的密码不一致'
  return null
}

export function keystoreRequest(form: NewKeystoreForm): KeystoreRequest {
  const { output, alias, password, validityYears, storeType, cn, ou, o, l, st, c } = form
  return { output, alias, password, validityYears: validityYears as number, storeType, cn, ou, o, l, st, c }
}

const passwordAlphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789'

export function randomPassword(): string {
  const numbers = crypto.getRandomValues(new Uint32Array(16))
  return Array.from(numbers, (n) => passwordAlphabet[n % passwordAlphabet.length]).join('')
}

export interface FingerprintRow { label: string; value: string; hint: string }

export function fingerprintRows(info: KeystoreInfo): FingerprintRow[] {
  const rows: FingerprintRow[] = [
    { label: '别名', value: info.alias, hint: '' },
    { label: 'MD5', value: info.md5, hint: '' },
    { label: 'MD5（微信）', value: info.md5Plain, hint: '微信开放平台「应用签名」填这个' },
    { label: 'SHA1', value: info.sha1, hint: '高德 / 百度地图、Firebase 用' },
    { label: 'SHA256', value: info.sha256, hint: '' },
    { label: '证书信息', value: info.owner, hint: '' },
    { label: '有效期', value: info.validFrom ? `${info.validFrom} ~ ${info.validUntil}` : '', hint: '' },
  ]
  return rows.filter((row) => row.value !== '')
}
