// The eight back-end events, wired into the stores once for the life of the page.
import { listen } from '../shell'
import { aiStore } from '../stores/ai'
import { runEnvCheck } from '../stores/app'
import { buildStore } from '../stores/build'
import { aiLog, buildLog, setupLog } from '../stores/logs'
import { setupStore } from '../stores/setup'
import type { DoneEvent, ItemEvent, LogEvent, TaskEvent } from '../types'
import { showToast } from './toast'

let wired = false

async function onSetupDone(ok: boolean): Promise<void> {
  // The new tools must be known before anyone waiting for the end sees it.
  await runEnvCheck().catch(() => undefined)
  setupStore.lastOk = ok
  setupStore.running = false
  if (!ok) showToast('部分组件安装失败，请查看安装日志', 'error')
  else if (Object.values(setupStore.items).some((item) => item.status === 'manual'))
    showToast('还有需要你手动完成的步骤，见下方提示', 'info')
  else showToast('环境安装完成')
}

function onBuildDone(done: DoneEvent): void {
  buildStore.running = false
  buildStore.artifacts = done.artifacts
  buildStore.outputDir = done.artifacts.length > 0 ? done.outputDir : ''
  buildStore.finished = { success: done.success, cancelled: done.cancelled, durationMs: done.durationMs }
  if (done.cancelled) showToast('打包已取消', 'info')
  else if (done.success) showToast(`打包完成，共 ${done.artifacts.length} 个产物`)
  else if (done.artifacts.length > 0) showToast('部分平台打包失败，请查看日志', 'error')
  else showToast('打包失败，请查看日志', 'error')
}

export async function wireEvents(): Promise<void> {
  if (wired) return
  wired = true
  await listen<LogEvent>('build:log', (event) => buildLog.push(event))
  await listen<LogEvent>('setup:log', (event) => setupLog.push(event))
  await listen<ItemEvent>('setup:item', ({ item, status, message }) => {
    setupStore.items[item] = { status, message }
  })
  await listen<LogEvent>('ai:log', (event) => aiLog.push(event))
  await listen<boolean>('ai:done', (ok) => {
    aiStore.running = false
    aiStore.lastOk = ok
    aiStore.resolve?.(ok)
  })
  await listen<boolean>('setup:done', (ok) => void onSetupDone(ok))
  await listen<TaskEvent>('build:task', ({ target, ...state }) => {
    buildStore.tasks[target] = state
  })
  await listen<DoneEvent>('build:done', onBuildDone)
}
