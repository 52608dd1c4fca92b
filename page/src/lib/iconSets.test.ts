import { beforeEach, describe, expect, it } from 'vitest'
import { appStore } from '../stores/app'
import { project, resetStores } from '../testing/fixtures'
import { availablePlatforms, backgroundColour, isPicture, readIconPrefs, sizeNote, togglePlatform } from './iconSets'

describe('icon platforms and options', () => {
  beforeEach(resetStores)

  it('offers the catalogue platforms the project has, in catalogue order', () => {
    const open = project({ platforms: ['web', 'linux', 'ios', 'android'] })
    expect(availablePlatforms(open).map((p) => p.id)).toEqual(['android', 'ios', 'web'])
    expect(availablePlatforms(null)).toEqual([])
  })

  it('starts from every available platform and the default options', () => {
    appStore.project = project()
    expect(readIconPrefs(appStore.project)).toEqual({
      platforms: ['android', 'ios', 'macos', 'windows'], background: '#ffffff', androidAdaptive: false, macRounded: true,
    })
  })

  it('reads the stored options and keeps only platforms the project has', () => {
    appStore.project = project()
    appStore.settings.projectPrefs[project().path] = {
      icons: { platforms: ['web', 'ios', 'linux'], background: '#000', androidAdaptive: true, macRounded: false },
    }
    expect(readIconPrefs(appStore.project)).toEqual({ platforms: ['ios'], background: '#000', androidAdaptive: true, macRounded: false })
  })

  it('takes every available platform when the stored ones are no list', () => {
    appStore.project = project({ platforms: ['android'] })
    appStore.settings.projectPrefs[project().path] = { icons: { platforms: 'android' } }
    expect(readIconPrefs(appStore.project).platforms).toEqual(['android'])
  })

  it('toggles a platform off where it is and on at the end', () => {
    expect(togglePlatform(['android', 'ios', 'web'], 'ios')).toEqual(['android', 'web'])
    expect(togglePlatform(['web'], 'android')).toEqual(['web', 'android'])
  })
})

describe('pictures', () => {
  it.each([
    ['/a/logo.png', true], ['/a/LOGO.PNG', true], ['/a/l.jpg', true], ['/a/l.JPeG', true], ['/a/l.webp', true],
    ['/a/logo.gif', false], ['/a/logos', false], ['/a/png', false], ['/a/logo.png.bak', false], ['/a/logo.svg', false],
  ])('%s is taken: %s', (path, taken) => {
    expect(isPicture(path)).toBe(taken)
  })

  it.each([
    [1024, 1024, false, ''],
    [2048, 2048, false, ''],
    [1024, 768, true, '非正方形，会自动居中补齐'],
    [512, 900, true, '非正方形，会自动居中补齐'],
    [512, 512, true, '尺寸偏小，大图标可能模糊'],
  ])('%i × %i: warning %s, %j', (width, height, warn, text) => {
    expect(sizeNote(width, height)).toEqual({ warn, text })
  })

  it.each([
    ['#ffffff', '#ffffff'], ['#1A2b3C', '#1a2b3c'], ['  ##abc ', '#aabbcc'], ['000', '#000000'],
    ['ff', '#0000ff'], ['+ff8800', '#ff8800'], ['80ff8800', '#ff8800'], ['00000000ff8800', '#ff8800'],
    ['', '#ffffff'], ['#', '#ffffff'], ['+', '#ffffff'], ['red', '#ffffff'], ['1ff8800ff', '#ffffff'], ['#12 34', '#ffffff'],
  ])('the background %j paints %s', (text, colour) => {
    expect(backgroundColour(text)).toBe(colour)
  })
})
