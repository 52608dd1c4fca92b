import { beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { callsOf, handlers, resetShell } from '../testing/fakeShell'
import { project, resetStores } from '../testing/fixtures'
import { readPrefs, writePrefs } from './prefs'

const defaults = { targets: [] as string[], pubGet: true, flavor: '' }

describe('per-project preferences', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
    handlers.save_project_prefs = () => null
  })

  it('reads the defaults when no project is open or nothing is saved', () => {
    expect(readPrefs('build', defaults)).toEqual(defaults)
    appStore.project = project()
    expect(readPrefs('build', defaults)).toEqual(defaults)
    appStore.settings.projectPrefs[project().path] = 'not an object'
    expect(readPrefs('build', defaults)).toEqual(defaults)
  })

  it('overlays the saved section key by key at the top level', () => {
    appStore.project = project()
    appStore.settings.projectPrefs[project().path] = { build: { targets: ['apk'], flavor: 'prod', extra: 1 } }
    expect(readPrefs('build', defaults)).toEqual({ targets: ['apk'], pubGet: true, flavor: 'prod', extra: 1 })
  })

  it('gives a copy that can be changed without touching the stored section', () => {
    appStore.project = project()
    appStore.settings.projectPrefs[project().path] = { build: { targets: ['apk'] } }
    readPrefs('build', defaults).targets.push('aab')
    expect(readPrefs('build', defaults).targets).toEqual(['apk'])
  })

  it('writes the whole object with one section replaced', async () => {
    appStore.project = project()
    appStore.settings.projectPrefs[project().path] = { build: { targets: ['apk'] }, icons: { background: '#fff' } }
    await writePrefs('build', { targets: ['aab'] })
    const sent = { build: { targets: ['aab'] }, icons: { background: '#fff' } }
    expect(callsOf('save_project_prefs')).toEqual([{ path: project().path, prefs: sent }])
    expect(appStore.settings.projectPrefs[project().path]).toEqual(sent)
  })

  it('does nothing without an open project', async () => {
    await writePrefs('build', { targets: ['aab'] })
    expect(callsOf('save_project_prefs')).toEqual([])
    expect(appStore.settings.projectPrefs).toEqual({})
  })

  it('passes a failed save to the caller and keeps the new section in the page copy', async () => {
    handlers.save_project_prefs = () => {
      throw '写入失败 settings.json: No space left on device'
    }
    appStore.project = project()
    await expect(writePrefs('endpoints', { presets: [] })).rejects.toBe('写入失败 settings.json: No space left on device')
    expect(appStore.settings.projectPrefs[project().path]).toEqual({ endpoints: { presets: [] } })
  })
})
