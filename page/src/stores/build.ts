// The build store, filled by the build events and read by the build view and the sidebar.
import { reactive } from 'vue'
import type { Artifact, TaskEvent } from '../types'
import { buildLog } from './logs'

export type TaskState = Omit<TaskEvent, 'target'>
export interface BuildFinish { success: boolean; cancelled: boolean; durationMs: number }

export const buildStore = reactive({
  running: false,
  tasks: {} as Record<string, TaskState>,
  artifacts: [] as Artifact[],
  outputDir: '',
  finished: null as BuildFinish | null,
  startedAt: 0,
})

export function clearBuildLog(): void {
  buildLog.lines = []
}

export function resetBuild(): void {
  if (buildStore.running) return
  buildStore.tasks = {}
  buildStore.artifacts = []
  buildStore.outputDir = ''
  buildStore.finished = null
  clearBuildLog()
}

export function beginBuild(): void {
  resetBuild()
  buildStore.running = true
  buildStore.startedAt = Date.now()
}
