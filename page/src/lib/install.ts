// Starting an installation and waiting for its end; shared by the home view,
// the build view and the AI doctor panel.
import { watch } from 'vue'
import { setupStore } from '../stores/setup'
import { setupLog } from '../stores/logs'
import { commands } from './commands'
import { errorText } from './format'
import { showToast } from './toast'

export async function startInstall(items: string[]): Promise<void> {
  setupStore.items = Object.fromEntries(items.map((item) => [item, { status: 'running', message: '等待中' }]))
  setupLog.lines = []
  setupStore.running = true
  try {
    await commands.startSetup(items)
  } catch (failure) {
    setupStore.running = false
    setupStore.items = {}
    showToast(errorText(failure), 'error')
  }
}

export function waitForSetup(): Promise<boolean> {
  return new Promise((resolve) => {
    const stop = watch(
      () => setupStore.running,
      (running) => {
        if (running) return
        stop()
        resolve(setupStore.lastOk)
      },
      { flush: 'sync' },
    )
  })
}
