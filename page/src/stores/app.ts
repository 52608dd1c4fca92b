// The main store: the view shown, the open project, the page's copy of the
// settings, the last environment check and the toasts.
import { reactive } from 'vue'
import { commands } from '../lib/commands'
import type { EnvInfo, ProjectInfo, Settings } from '../types'

export type ToastType = 'ok' | 'info' | 'error'
export interface Toast { id: number; text: string; type: ToastType }

export function defaultSettings(): Settings {
  return {
    flutterPath: '',
    outputDir: '',
    recentProjects: [],
    projectPrefs: {},
    ai: { provider: 'deepseek', apiKey: '', baseUrl: '', model: '' },
    remote: { host: '', user: '', port: 22 },
  }
}

export const appStore = reactive({
  page: 'home',
  project: null as ProjectInfo | null,
  settings: defaultSettings(),
  env: null as EnvInfo | null,
  envLoading: false,
  loadingProject: false,
  toasts: [] as Toast[],
})

export async function loadSettings(): Promise<void> {
  appStore.settings = await commands.getSettings()
}

export async function runEnvCheck(): Promise<void> {
  appStore.envLoading = true
  try {
    appStore.env = await commands.checkEnv()
  } finally {
    appStore.envLoading = false
  }
}
