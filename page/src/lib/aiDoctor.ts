// The AI doctor: the log excerpt sent for a diagnosis, the request, and the
// running of repair steps (install steps through the installation starter,
// command steps as AI jobs), with the notes that tell the next diagnosis what
// the previous steps did.
import { reactive } from 'vue'
import { aiStore } from '../stores/ai'
import { appStore } from '../stores/app'
import { aiLog } from '../stores/logs'
import { setupStore } from '../stores/setup'
import type { DiagnoseRequest, Diagnosis, LogEvent, Step } from '../types'
import { commands } from './commands'
import { errorText } from './format'
import { startInstall, waitForSetup } from './install'
import { showToast } from './toast'
import { toolLabels } from './tools'

const TAIL = 220
const EARLIER_MATCHES = 60
const PREVIOUS_LOG_LINES = 80
const ERROR_LINE = /error|exception|failed|failure|失败|错误|not found|denied|unable|could not|cannot/i

export function aiKeyConfigured(): boolean {
  return appStore.settings.ai.apiKey !== ''
}

export function aiLogLine(line: string, level = 'info'): void {
  aiLog.push({ line, level })
}

export function providerLabel(): string {
  const { provider, model } = appStore.settings.ai
  if (provider === 'qwen') return '通义千问'
  if (provider === 'custom') return model || '自定义模型'
  return 'DeepSeek'
}

export const kindLabels: Record<string, string> = { install: '安装', command: '命令', manual: '手动' }

export function itemLabel(item: string): string {
  return (toolLabels as Record<string, string>)[item] ?? item
}

// The earlier error lines, a gap mark when there are any, and the tail;
// progress lines never go out.
export function aiLogExcerpt(logs: LogEvent[]): string {
  const tailStart = Math.max(0, logs.length - TAIL)
  const matches = logs.slice(0, tailStart).filter((l) => ERROR_LINE.test(l.line)).slice(-EARLIER_MATCHES)
  const gap: LogEvent[] = matches.length ? [{ line: '……', level: 'info' }] : []
  return [...matches, ...gap, ...logs.slice(tailStart)]
    .filter((l) => l.level !== 'progress')
    .map((l) => l.line)
    .join('\n')
}

// Runs one command step as an AI job: true when the command exited with 0.
export async function runAiCommand(command: string, cwd: string): Promise<boolean> {
  aiLogLine(`$ ${command}`, 'cmd')
  aiStore.running = true
  const done = new Promise<boolean>((resolve) => (aiStore.resolve = resolve))
  try {
    await commands.aiRunStep(command, cwd)
  } catch (failure) {
    aiStore.running = false
    aiLogLine(`✖ ${errorText(failure)}`, 'error')
    return false
  }
  return done
}

export type StepState = 'running' | 'ok' | 'fail'

export interface DoctorSource {
  context: string
  logs: LogEvent[]
  targets?: string[]
  projectPath?: string
}

export interface DoctorState {
  analysing: boolean
  error: string
  diagnosis: Diagnosis | null
  steps: Record<number, StepState>
  previous: string
}

export function createDoctor(source: DoctorSource) {
  const state = reactive<DoctorState>({ analysing: false, error: '', diagnosis: null, steps: {}, previous: '' })

  const busy = () => state.analysing || aiStore.running || setupStore.running
  const stepsTried = () => Object.keys(state.steps).length > 0

  function previousText(): string {
    if (!state.previous) return ''
    const repairLog = aiLog.lines.slice(-PREVIOUS_LOG_LINES).map((l) => l.line).join('\n')
    return `${state.previous}\n执行日志：\n${repairLog}`
  }

  // The logs carry what the tools printed, a NUL character among it maybe,
  // which the back end refuses in any text it is sent: it goes as U+FFFD.
  function request(): DiagnoseRequest {
    const printable = (text: string) => text.replaceAll('\0', '\uFFFD')
    return {
      context: source.context,
      targets: source.targets ?? [],
      projectPath: source.projectPath ?? '',
      logs: printable(aiLogExcerpt(source.logs)),
      previous: printable(previousText()),
    }
  }

  async function diagnose(): Promise<void> {
    state.analysing = true
    state.error = ''
    try {
      state.diagnosis = await commands.aiDiagnose(request())
      state.steps = {}
    } catch (failure) {
      state.error = errorText(failure)
    } finally {
      state.analysing = false
    }
  }

  async function installStep(item: string): Promise<boolean> {
    aiLogLine(`▶ 安装 ${itemLabel(item)}（进度见环境安装日志）`, 'step')
    // Waiting starts first, so that a refused start (which ends the run at once) is seen too.
    const ended = waitForSetup()
    await startInstall([item])
    const ok = await ended
    return ok && setupStore.items[item]?.status === 'success'
  }

  async function runStep(index: number, step: Step): Promise<boolean> {
    state.steps[index] = 'running'
    let ok: boolean
    if (step.kind === 'install') {
      ok = await installStep(step.item)
    } else {
      aiLogLine(`▶ ${step.title}`, 'step')
      ok = await runAiCommand(step.command, source.projectPath ?? '')
    }
    state.steps[index] = ok ? 'ok' : 'fail'
    const what = step.kind === 'install' ? `安装 ${step.item}` : step.command
    state.previous += `\n- ${step.title}（${what}）：${ok ? '成功' : '失败'}`
    return ok
  }

  async function runAll(): Promise<void> {
    const diagnosis = state.diagnosis
    if (!diagnosis) return
    state.previous = `上一轮结论：${diagnosis.summary}\n执行情况：`
    for (const [index, step] of diagnosis.steps.entries()) {
      if (step.kind === 'manual' || !step.allowed || state.steps[index] === 'ok') continue
      if (!(await runStep(index, step))) {
        showToast('有步骤执行失败，可以点「再诊断一次」让 AI 换个办法', 'error')
        return
      }
    }
    showToast('修复步骤已执行完，可以重新打包试试')
  }

  return { state, busy, stepsTried, request, diagnose, runStep, runAll }
}

export type Doctor = ReturnType<typeof createDoctor>
