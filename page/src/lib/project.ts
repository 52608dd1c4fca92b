// Opening and reloading the project the page works on.
import { appStore, loadSettings } from '../stores/app'
import { resetBuild } from '../stores/build'
import { commands } from './commands'
import { errorText } from './format'
import { showToast } from './toast'

export async function openProject(path: string): Promise<boolean> {
  appStore.loadingProject = true
  try {
    appStore.project = await commands.loadProject(path)
    await loadSettings()
    resetBuild()
    return true
  } catch (failure) {
    showToast(errorText(failure), 'error')
    return false
  } finally {
    appStore.loadingProject = false
  }
}

export async function reloadProject(): Promise<void> {
  const project = appStore.project
  if (!project) return
  appStore.project = await commands.loadProject(project.path)
}
