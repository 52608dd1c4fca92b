import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { aiStore } from '../stores/ai'
import { appStore } from '../stores/app'
import { aiLog } from '../stores/logs'
import { setupStore } from '../stores/setup'
import { callsOf, emit, handlers, resetShell } from '../testing/fakeShell'
import { envInfo, repairStep as step, resetStores, toastTexts } from '../testing/fixtures'
import type { DiagnoseRequest, Diagnosis, LogEvent, Step } from '../types'
import { aiLogExcerpt, createDoctor, providerLabel, runAiCommand } from './aiDoctor'
import { wireEvents } from './events'

const info = (line: string): LogEvent => ({ line, level: 'info' })
const lines = (n: number, make: (i: number) => LogEvent = (i) => info(`line ${i}`)) =>
  Array.from({ length: n }, (_, i) => make(i))

function diagnosis(steps: Step[], fields: Partial<Diagnosis> = {}): Diagnosis {
  return { summary: 'Gradle 缓存损坏', cause: '', isEnvironmentIssue: true, codeIssueHint: '', steps, ...fields }
}

// Let the back end answer: events, promises and the 80 ms log flushes.
async function settle() {
  for (let i = 0; i < 4; i++) {
    await flushPromises()
    vi.advanceTimersByTime(80)
  }
}

// Commands end with the exit status listed for them (0 when not listed).
function commandsExit(status: Record<string, number> = {}) {
  handlers.ai_run_step = ({ command }) => {
    queueMicrotask(() => emit('ai:done', (status[command as string] ?? 0) === 0))
    return null
  }
}

// Installations end with the given item status.
function installEnds(itemStatus: string) {
  handlers.start_setup = ({ items }) => {
    queueMicrotask(() => {
      for (const item of items as string[]) emit('setup:item', { item, status: itemStatus, message: '' })
      emit('setup:done', itemStatus !== 'failed')
    })
    return null
  }
}

const sent = () => callsOf('ai_diagnose').map((a) => a.request as DiagnoseRequest)

describe('log excerpt', () => {
  it('sends the earlier error lines, a gap mark and the last 220 records', () => {
    const log = lines(1000, (i) => (i < 780 && i % 26 === 0 ? info(`E${i}: build failed`) : info(`line ${i}`)))
    const out = aiLogExcerpt(log).split('\n')
    expect(out.slice(0, 30)).toEqual(log.slice(0, 780).filter((_, i) => i % 26 === 0).map((l) => l.line))
    expect(out[30]).toBe('……')
    expect(out.slice(31)).toEqual(log.slice(780).map((l) => l.line))
  })

  it('sends only the tail, without the gap mark, when nothing earlier matches', () => {
    const out = aiLogExcerpt(lines(1000)).split('\n')
    expect(out).toHaveLength(220)
    expect(out[0]).toBe('line 780')
  })

  it('keeps the last 60 of many earlier matches and ignores case', () => {
    const log = [...lines(100, (i) => info(`${i} Could Not resolve`)), ...lines(220)]
    const out = aiLogExcerpt(log).split('\n')
    expect(out[0]).toBe('40 Could Not resolve')
    expect(out[60]).toBe('……')
    expect(out).toHaveLength(60 + 1 + 220)
  })

  it('sends a short log whole, never a progress record', () => {
    const log = lines(100, (i) => (i % 10 === 0 ? { line: `${i}% error`, level: 'progress' } : info(`line ${i}`)))
    const out = aiLogExcerpt(log).split('\n')
    expect(out).toHaveLength(90)
    expect(out.some((l) => l.includes('%'))).toBe(false)
    expect(out).not.toContain('……')
  })
})

describe('provider label', () => {
  beforeEach(resetStores)
  it.each([
    ['deepseek', '', 'DeepSeek'],
    ['qwen', 'qwen-max', '通义千问'],
    ['custom', 'glm-4', 'glm-4'],
    ['custom', '', '自定义模型'],
    ['Qwen', '', 'DeepSeek'],
  ])('%s with model %j reads %s', (provider, model, label) => {
    Object.assign(appStore.settings.ai, { provider, model })
    expect(providerLabel()).toBe(label)
  })
})

describe('AI doctor', () => {
  beforeAll(() => wireEvents())
  beforeEach(() => {
    vi.useFakeTimers()
    resetStores()
    resetShell()
    handlers.check_env = () => envInfo()
    commandsExit()
    installEnds('success')
  })
  afterEach(() => {
    // Draw the logs' pending lines, so the next test starts with idle buffers.
    vi.runOnlyPendingTimers()
    vi.useRealTimers()
  })

  const source = { context: 'build', logs: [info('FAILURE: Build failed'), { line: '45%', level: 'progress' }], targets: ['apk'], projectPath: '/home/dev/demo_app' }

  it('sends the context, targets, project, excerpt and an empty previous at first', async () => {
    handlers.ai_diagnose = () => diagnosis([])
    const doctor = createDoctor({ context: 'setup', logs: source.logs })
    await doctor.diagnose()
    expect(sent()).toEqual([{ context: 'setup', targets: [], projectPath: '', logs: 'FAILURE: Build failed', previous: '' }])
    expect(doctor.state.diagnosis).toEqual(diagnosis([]))
    expect(doctor.state.analysing).toBe(false)
  })

  it('sends a NUL character that a tool printed as U+FFFD', async () => {
    handlers.ai_diagnose = () => diagnosis([])
    await createDoctor({ context: 'build', logs: [info('bad\0byte')] }).diagnose()
    expect(sent()[0].logs).toBe('bad\uFFFDbyte')
  })

  it('keeps the last diagnosis on view when the next one fails', async () => {
    handlers.ai_diagnose = () => diagnosis([step({ title: 'a', command: 'flutter doctor' })])
    const doctor = createDoctor(source)
    await doctor.diagnose()
    handlers.ai_diagnose = () => {
      throw 'AI 服务返回错误 401：Invalid API key'
    }
    await doctor.diagnose()
    expect(doctor.state.error).toBe('AI 服务返回错误 401：Invalid API key')
    expect(doctor.state.diagnosis?.steps[0].title).toBe('a')
    expect(doctor.state.analysing).toBe(false)
  })

  it('runs every runnable step in order, then tells the next diagnosis what happened', async () => {
    const steps = [
      step({ title: '装 JDK', kind: 'install', item: 'jdk' }),
      step({ title: '在 Xcode 里登录', kind: 'manual' }),
      step({ title: '改文件', command: 'sed -i x', allowed: false, blockReason: '不允许的程序：sed' }),
      step({ title: '清缓存', command: 'flutter clean' }),
    ]
    handlers.ai_diagnose = () => diagnosis(steps)
    const doctor = createDoctor(source)
    await doctor.diagnose()
    const run = doctor.runAll()
    await settle()
    await run
    expect(callsOf('start_setup')).toEqual([{ items: ['jdk'] }])
    expect(callsOf('ai_run_step')).toEqual([{ command: 'flutter clean', cwd: '/home/dev/demo_app' }])
    expect(doctor.state.steps).toEqual({ 0: 'ok', 3: 'ok' })
    expect(aiLog.lines).toEqual([
      { line: '▶ 安装 JDK（进度见环境安装日志）', level: 'step' },
      { line: '▶ 清缓存', level: 'step' },
      { line: '$ flutter clean', level: 'cmd' },
    ])
    expect(toastTexts().at(-1)).toEqual(['修复步骤已执行完，可以重新打包试试', 'ok'])

    emit('ai:log', { line: '✔ 执行完成', level: 'ok' })
    await settle()
    await doctor.diagnose()
    expect(sent()[1].previous).toBe(
      [
        '上一轮结论：Gradle 缓存损坏',
        '执行情况：',
        '- 装 JDK（安装 jdk）：成功',
        '- 清缓存（flutter clean）：成功',
        '执行日志：',
        '▶ 安装 JDK（进度见环境安装日志）',
        '▶ 清缓存',
        '$ flutter clean',
        '✔ 执行完成',
      ].join('\n'),
    )
    expect(doctor.state.steps).toEqual({})
  })

  it('sends only the last 80 repair-log lines', async () => {
    handlers.ai_diagnose = () => diagnosis([step({ title: 't', command: 'flutter pub get' })])
    const doctor = createDoctor(source)
    await doctor.diagnose()
    for (let i = 0; i < 100; i++) emit('ai:log', { line: `out ${i}`, level: 'info' })
    const run = doctor.runStep(0, doctor.state.diagnosis!.steps[0])
    await settle()
    await run
    await doctor.diagnose()
    const previous = sent()[1].previous.split('\n')
    expect(previous.slice(0, 3)).toEqual(['', '- t（flutter pub get）：成功', '执行日志：'])
    expect(previous.slice(3)).toHaveLength(80)
    expect(previous.at(-1)).toBe('$ flutter pub get')
  })

  it('stops the walk at the first failure, keeping the steps before it', async () => {
    commandsExit({ 'pod repo update': 1 })
    handlers.ai_diagnose = () =>
      diagnosis([step({ title: 'a', command: 'flutter clean' }), step({ title: 'b', command: 'pod repo update' }), step({ title: 'c', command: 'flutter pub get' })])
    const doctor = createDoctor(source)
    await doctor.diagnose()
    const run = doctor.runAll()
    await settle()
    await run
    expect(doctor.state.steps).toEqual({ 0: 'ok', 1: 'fail' })
    expect(callsOf('ai_run_step')).toHaveLength(2)
    expect(toastTexts()).toEqual([['有步骤执行失败，可以点「再诊断一次」让 AI 换个办法', 'error']])

    // Running all again skips what already worked.
    commandsExit()
    const again = doctor.runAll()
    await settle()
    await again
    expect(callsOf('ai_run_step').map((c) => c.command)).toEqual(['flutter clean', 'pod repo update', 'pod repo update', 'flutter pub get'])
    expect(doctor.state.previous).toBe('上一轮结论：Gradle 缓存损坏\n执行情况：\n- b（pod repo update）：成功\n- c（flutter pub get）：成功')
  })

  it.each([
    ['a refused installation', () => { handlers.start_setup = () => { throw '已有打包或安装任务正在进行' } }],
    ['an item that needs manual work', () => installEnds('manual')],
    ['a failed item', () => installEnds('failed')],
  ])('counts an install step as failed after %s', async (_, arrange) => {
    arrange()
    handlers.ai_diagnose = () => diagnosis([step({ title: '装 Flutter', kind: 'install', item: 'flutter' })])
    const doctor = createDoctor(source)
    await doctor.diagnose()
    const run = doctor.runStep(0, doctor.state.diagnosis!.steps[0])
    await settle()
    await expect(run).resolves.toBe(false)
    expect(doctor.state.steps[0]).toBe('fail')
    expect(doctor.state.previous).toBe('\n- 装 Flutter（安装 flutter）：失败')
    expect(setupStore.running).toBe(false)
  })

  it('is busy while a diagnosis, a step or an installation runs', async () => {
    const doctor = createDoctor(source)
    expect(doctor.busy()).toBe(false)
    setupStore.running = true
    expect(doctor.busy()).toBe(true)
    setupStore.running = false
    aiStore.running = true
    expect(doctor.busy()).toBe(true)
    aiStore.running = false
    handlers.ai_diagnose = () => new Promise(() => undefined)
    void doctor.diagnose()
    expect(doctor.busy()).toBe(true)
  })
})

describe('running a command step', () => {
  beforeAll(() => wireEvents())
  beforeEach(() => {
    vi.useFakeTimers()
    resetStores()
    resetShell()
  })
  afterEach(() => {
    // Draw the logs' pending lines, so the next test starts with idle buffers.
    vi.runOnlyPendingTimers()
    vi.useRealTimers()
  })

  it('logs a refusal and gives false without waiting', async () => {
    handlers.ai_run_step = () => {
      throw '不允许执行：命令里不能有重定向'
    }
    await expect(runAiCommand('flutter doctor > x', '/p')).resolves.toBe(false)
    expect(aiStore.running).toBe(false)
    vi.advanceTimersByTime(80)
    expect(aiLog.lines).toEqual([
      { line: '$ flutter doctor > x', level: 'cmd' },
      { line: '✖ 不允许执行：命令里不能有重定向', level: 'error' },
    ])
  })

  it.each([true, false])('gives the exit outcome that "ai:done" brings: %s', async (ok) => {
    handlers.ai_run_step = () => null
    const done = runAiCommand('flutter pub get', '/p')
    expect(aiStore.running).toBe(true)
    await flushPromises()
    emit('ai:done', ok)
    await expect(done).resolves.toBe(ok)
    expect(aiStore.running).toBe(false)
  })
})
