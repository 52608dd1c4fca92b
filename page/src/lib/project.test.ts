import { beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { buildStore } from '../stores/build'
import { handlers, resetShell } from '../testing/fakeShell'
import { project, resetStores, toastTexts } from '../testing/fixtures'
import { openProject, reloadProject } from './project'

describe('opening a project', () => {
  beforeEach(() => {
    resetStores()
    resetShell()
  })

  it('keeps the project, reloads the settings and resets the last build', async () => {
    handlers.load_project = ({ path }) => project({ path: path as string })
    handlers.get_settings = () => ({ ...appStore.settings, recentProjects: ['/home/dev/other'] })
    buildStore.artifacts = [{ target: 'apk', path: '/x.apk', size: 1 }]
    const opening = openProject('/home/dev/other')
    expect(appStore.loadingProject).toBe(true)
    await expect(opening).resolves.toBe(true)
    expect(appStore.project?.path).toBe('/home/dev/other')
    expect(appStore.settings.recentProjects).toEqual(['/home/dev/other'])
    expect(buildStore.artifacts).toEqual([])
    expect(appStore.loadingProject).toBe(false)
  })

  it('shows the back end message and leaves the open project as it was', async () => {
    const open = project()
    appStore.project = open
    handlers.load_project = () => {
      throw '所选目录不是 Flutter 项目（未找到 pubspec.yaml）'
    }
    await expect(openProject('/home/dev/Downloads')).resolves.toBe(false)
    expect(appStore.project).toStrictEqual(open)
    expect(appStore.loadingProject).toBe(false)
    expect(toastTexts()).toEqual([['所选目录不是 Flutter 项目（未找到 pubspec.yaml）', 'error']])
  })

  it('reloads the open project and passes a failure to the caller', async () => {
    appStore.project = project()
    handlers.load_project = () => project({ versionName: '9.9.9' })
    await reloadProject()
    expect(appStore.project?.versionName).toBe('9.9.9')
    handlers.load_project = () => {
      throw '读取失败'
    }
    await expect(reloadProject()).rejects.toBe('读取失败')
  })
})
