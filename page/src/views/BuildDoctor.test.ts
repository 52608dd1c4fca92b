import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import AiDoctor from '../components/AiDoctor.vue'
import { wireEvents } from '../lib/events'
import { appStore } from '../stores/app'
import { callsOf, emit, handlers, resetShell } from '../testing/fakeShell'
import { envInfo, project, repairStep, resetStores } from '../testing/fixtures'
import type { BuildRequest } from '../types'
import Build from './Build.vue'

const done = (fields: { success: boolean; cancelled: boolean }) =>
  emit('build:done', { outputDir: '/out', artifacts: [], durationMs: 1000, ...fields })

async function failedBuild(view: VueWrapper, cancelled: boolean) {
  await view.get('[data-target="apk"]').trigger('click')
  await view.get('.start').trigger('click')
  await flushPromises()
  emit('build:log', { line: 'FAILURE: Build failed with an exception.', level: 'stderr' })
  done({ success: false, cancelled })
  vi.advanceTimersByTime(80)
  await flushPromises()
}

describe('AI doctor under the build view', () => {
  beforeAll(() => wireEvents())
  beforeEach(() => {
    vi.useFakeTimers()
    resetStores()
    resetShell()
    appStore.project = project()
    appStore.env = envInfo()
    appStore.settings.ai.apiKey = 'sk-test'
    handlers.save_project_prefs = () => null
    handlers.start_build = () => null
    handlers.ai_diagnose = () => ({
      summary: 'Gradle 缓存损坏',
      cause: '',
      isEnvironmentIssue: true,
      codeIssueHint: '',
      steps: [repairStep({ title: '清理', command: 'flutter clean' })],
    })
    handlers.ai_run_step = () => null
  })
  afterEach(() => {
    vi.runOnlyPendingTimers()
    vi.useRealTimers()
  })

  it('is absent after a cancelled build', async () => {
    const view = mount(Build)
    await failedBuild(view, true)
    expect(view.findComponent(AiDoctor).exists()).toBe(false)
  })

  it('diagnoses a failed build with its targets, project and log, and builds again on "重新打包"', async () => {
    const view = mount(Build)
    await failedBuild(view, false)
    const doctor = view.getComponent(AiDoctor)
    await doctor.get('.diagnose').trigger('click')
    await flushPromises()
    expect(callsOf('ai_diagnose')[0].request).toEqual({
      context: 'build',
      targets: ['apk'],
      projectPath: '/home/dev/demo_app',
      logs: 'FAILURE: Build failed with an exception.',
      previous: '',
    })
    await doctor.get('.step button').trigger('click')
    emit('ai:done', true)
    await flushPromises()
    await doctor.get('.retry').trigger('click')
    await flushPromises()
    expect(callsOf('start_build').map((c) => (c.request as BuildRequest).targets)).toEqual([['apk'], ['apk']])
    expect(view.findComponent(AiDoctor).exists()).toBe(false)
  })
})
