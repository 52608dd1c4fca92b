import { describe, expect, it } from 'vitest'
import { project } from '../testing/fixtures'
import { buildUpdate, formFromProject, nextBuildNumber, type AppInfoForm } from './appInfo'

const empty = {
  appName: '', versionName: '', buildNumber: '', androidApplicationId: '', iosBundleId: '',
  iosTeamId: '', macosBundleId: '', windowsBinaryName: '', companyName: '', copyright: '',
}

describe('app-information form', () => {
  it('takes the copyright from macOS, else Windows, and "" for missing platforms', () => {
    const p = project({ ios: null, macos: null, windows: null, android: null })
    expect(formFromProject(p)).toEqual({ ...empty, appName: '演示应用', versionName: '1.2.3', buildNumber: '7' })
    expect(formFromProject(project()).copyright).toBe('Copyright (C) 2026 com.example')
    const withMac = project({ macos: { bundleId: 'a.b', productName: 'x', copyright: '© Mac' } })
    expect(formFromProject(withMac).copyright).toBe('© Mac')
  })
})

describe('buildUpdate', () => {
  const base = formFromProject(project())
  const edit = (fields: Partial<AppInfoForm>) => buildUpdate({ ...base, ...fields }, base)

  it.each<[string, Partial<AppInfoForm>, Partial<AppInfoForm>]>([
    ['nothing changed', {}, {}],
    ['only the build number: the version name goes with it', { buildNumber: '8' }, { versionName: '1.2.3', buildNumber: '8' }],
    ['only the version name: the build number goes with it', { versionName: '1.3.0' }, { versionName: '1.3.0', buildNumber: '7' }],
    ['both', { versionName: '2.0.0', buildNumber: '1' }, { versionName: '2.0.0', buildNumber: '1' }],
    ['a changed value is trimmed', { appName: '  新名字 ', iosTeamId: ' ABCDE12345 ' }, { appName: '新名字', iosTeamId: 'ABCDE12345' }],
    ['a value changed only by blanks is sent trimmed', { androidApplicationId: 'com.example.demo_app ' }, { androidApplicationId: 'com.example.demo_app' }],
  ])('%s', (_, fields, sent) => {
    expect(edit(fields)).toEqual({ ...empty, ...sent })
  })
})

describe('nextBuildNumber', () => {
  it.each([
    ['7', '8'],
    ['', '1'],
    ['abc', '1'],
    ['12abc', '13'],
    ['099', '100'],
  ])('"%s" gives "%s"', (text, next) => expect(nextBuildNumber(text)).toBe(next))
})
