import { beforeEach, describe, expect, it } from 'vitest'
import { appStore } from '../stores/app'
import { envInfo, resetStores } from '../testing/fixtures'
import { hasTool, isNonMacHost, missingTools } from './tools'

const mac = envInfo({ os: 'macos', xcode: 'Xcode 16.0', cocoapods: '1.15.2' })
const bare = envInfo({ flutterPath: '', keytool: '', androidSdk: '' })

describe('missingTools', () => {
  beforeEach(resetStores)

  it.each([
    ['no check yet', null, ['apk', 'ipa', 'windows'], []],
    ['all present on a Mac', mac, ['apk', 'aab', 'ipa', 'macos'], []],
    ['nothing installed', bare, ['apk', 'aab'], ['flutter', 'jdk', 'android']],
    ['ipa on a non-Mac host needs only Flutter', bare, ['ipa'], ['flutter']],
    ['ipa on a Mac without Xcode', envInfo({ os: 'macos', cocoapods: '1.15.2' }), ['ipa'], ['xcode']],
    ['each tool once, in target order', envInfo({ os: 'macos', flutterPath: '' }), ['macos', 'apk'], ['flutter', 'xcode', 'cocoapods']],
    ['windows on linux', envInfo(), ['windows'], ['git', 'vs']],
    ['unknown target needs nothing', bare, ['web'], []],
  ])('%s', (_, env, targets, missing) => {
    appStore.env = env
    expect(missingTools(targets)).toEqual(missing)
  })

  it('counts every tool present and the host as unknown while no check is known', () => {
    expect(hasTool('xcode')).toBe(true)
    expect(isNonMacHost()).toBe(false)
    appStore.env = envInfo()
    expect(hasTool('xcode')).toBe(false)
    expect(isNonMacHost()).toBe(true)
  })
})
