import { describe, expect, it } from 'vitest'
import { envInfo } from '../testing/fixtures'
import { itemNote, itemTagText, missingIds, toolRows } from './toolList'

const ids = (env: Parameters<typeof toolRows>[0]) => toolRows(env).map((r) => r.id)

describe('tool rows', () => {
  it.each([
    ['no check yet', null, []],
    ['linux', envInfo(), ['flutter', 'jdk', 'android']],
    ['macos', envInfo({ os: 'macos' }), ['flutter', 'jdk', 'android', 'xcode', 'cocoapods']],
    ['windows', envInfo({ os: 'windows' }), ['flutter', 'jdk', 'android', 'git', 'vs']],
  ])('lists the tools of the host: %s', (_, env, expected) => {
    expect(ids(env)).toEqual(expected)
  })

  it.each([
    ['linux', ['flutter', 'jdk', 'android']],
    ['macos', ['flutter', 'jdk', 'android', 'xcode', 'cocoapods']],
  ])('offers to install only what the host can install: %s', (os, expected) => {
    const nothing = envInfo({ os, flutterPath: '', keytool: '', androidSdk: '', xcode: '', cocoapods: '' })
    expect(missingIds(toolRows(nothing))).toEqual(expected)
  })

  it('shows the Flutter and Dart versions when known, else the path', () => {
    expect(toolRows(envInfo())[0].value).toBe('3.24.0（Dart 3.5.0）')
    expect(toolRows(envInfo({ flutterVersion: '', dartVersion: '' }))[0].value).toBe('/opt/flutter/bin/flutter')
  })

  it('gives a missing tool its need and action, and lists the missing ids in table order', () => {
    const rows = toolRows(envInfo({ flutterPath: '', androidSdk: '' }))
    expect(rows.map((r) => [r.id, r.present, r.present ? r.value : r.need, r.action])).toEqual([
      ['flutter', false, '未安装', '安装'],
      ['jdk', true, '/usr/bin/keytool', '安装'],
      ['android', false, '安卓打包需要', '安装'],
    ])
    expect(missingIds(rows)).toEqual(['flutter', 'android'])
  })

  it.each([
    [{ xcodeInstalled: true }, '已下载，还需要配置一下', '配置'],
    [{ xcodeInstalled: false }, 'iOS / macOS 打包需要，从 App Store 安装', '去安装'],
  ])('words a missing Xcode by whether it is downloaded: %j', (fields, need, action) => {
    const xcode = toolRows(envInfo({ os: 'macos', ...fields })).find((r) => r.id === 'xcode')!
    expect([xcode.present, xcode.need, xcode.action]).toEqual([false, need, action])
  })

  it('warns that CocoaPods brings Homebrew when Homebrew is missing', () => {
    const pods = (homebrew: string) => toolRows(envInfo({ os: 'macos', homebrew })).find((r) => r.id === 'cocoapods')!.need
    expect(pods('/opt/homebrew/bin/brew')).toBe('iOS / macOS 打包需要')
    expect(pods('')).toBe('iOS / macOS 打包需要（会先装 Homebrew）')
  })

  it('marks the Windows tools present by their fields', () => {
    const rows = toolRows(envInfo({ os: 'windows', git: 'C:\\Git\\git.exe', visualStudio: '' }))
    expect(missingIds(rows)).toEqual(['vs'])
    expect(rows.find((r) => r.id === 'vs')!.need).toBe('Windows 打包需要（约 6GB）')
  })
})

describe('item states', () => {
  it.each([
    [{ status: 'running', message: '等待中' }, '排队中', ''],
    [{ status: 'running', message: '' }, '安装中', ''],
    [{ status: 'success', message: '' }, '完成', ''],
    [{ status: 'success', message: '已安装，无需重复安装' }, '完成', '已安装，无需重复安装'],
    [{ status: 'failed', message: '下载失败' }, '失败', '下载失败'],
    [{ status: 'manual', message: '请在 App Store 安装 Xcode' }, '需手动完成', '请在 App Store 安装 Xcode'],
    [{ status: 'skipped', message: '已取消' }, '已跳过', '已取消'],
  ])('%j reads %s with the note %j', (item, tag, note) => {
    expect(itemTagText(item)).toBe(tag)
    expect(itemNote(item)).toBe(note)
  })
})
