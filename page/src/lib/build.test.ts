import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('../shell', () => import('../testing/fakeShell'))
import { appStore } from '../stores/app'
import { buildStore } from '../stores/build'
import { buildLog } from '../stores/logs'
import { setupStore } from '../stores/setup'
import { callsOf, handlers, resetShell } from '../testing/fakeShell'
import { endpoint, envInfo, project, resetStores, toastTexts } from '../testing/fixtures'
import type { BuildRequest } from '../types'
import {
  buildNumberPlusOne, buildRequest, buildTargets, defaultBuildOptions, disabledReason, isErrorLine, startBuildFlow,
  type StartState,
} from './build'

const target = (id: string) => buildTargets.find((t) => t.id === id)!

describe('disabled reasons', () => {
  it.each([
    ['apk', project(), envInfo(), ''],
    ['aab', project({ platforms: ['ios'] }), envInfo(), '项目没有 android 目录'],
    ['ipa', project({ platforms: ['android'] }), envInfo({ os: 'macos' }), '项目没有 ios 目录'],
    ['ipa', project(), envInfo(), '需要在 Mac 上打包'],
    ['macos', project(), envInfo(), '需要在 Mac 上打包'],
    ['windows', project(), envInfo(), '需要在 Windows 上打包'],
    ['windows', project(), envInfo({ os: 'macos' }), '需要在 Windows 上打包'],
    ['ipa', project(), envInfo({ os: 'macos' }), ''],
    ['macos', project(), null, ''],
    ['apk', null, envInfo(), '项目没有 android 目录'],
  ])('%s', (id, p, env, reason) => {
    expect(disabledReason(target(id), p, env)).toBe(reason)
  })
})

describe('build request', () => {
  const settings = { ...appStore.settings, outputDir: '' }

  it('sends the targets in table order and the options as remembered', () => {
    const options = { ...defaultBuildOptions(), targets: ['macos', 'apk'], flavor: 'prod', obfuscate: true, dartDefines: 'A=1' }
    const request = buildRequest({ options, buildName: '2.0.0', buildNumber: '9' }, project(), settings, [])
    expect(request).toEqual<BuildRequest>({
      projectPath: '/home/dev/demo_app',
      targets: ['apk', 'macos'],
      clean: false,
      pubGet: true,
      splitPerAbi: false,
      obfuscate: true,
      flavor: 'prod',
      buildName: '2.0.0',
      buildNumber: '9',
      dartDefines: 'A=1',
      extraArgs: '',
      iosExportMethod: 'app-store',
      iosNoCodesign: false,
      macDmg: true,
      winZip: true,
      outputDir: '/home/dev/demo_app/dist',
      endpointChanges: [],
      restoreEndpoints: true,
    })
  })

  it.each([
    ['the option', '/out/option', '/out/settings', '/home/dev/demo_app', '/out/option'],
    ['else the settings', '', '/out/settings', '/home/dev/demo_app', '/out/settings'],
    ['else the project dist folder', '', '', '/home/dev/demo_app/', '/home/dev/demo_app/dist'],
    ['with the project path separator', '', '', 'C:\\dev\\demo', 'C:\\dev\\demo\\dist'],
  ])('takes the output folder from %s', (_, option, fromSettings, path, folder) => {
    const options = { ...defaultBuildOptions(), targets: ['apk'], outputDir: option }
    const request = buildRequest({ options, buildName: '', buildNumber: '' }, project({ path }), { ...settings, outputDir: fromSettings }, [])
    expect(request.outputDir).toBe(folder)
  })
})

describe('the build number\'s +1', () => {
  it.each([
    ['7', '8'],
    ['099', '100'],
    ['12345678901234567890', '12345678901234567891'],
    ['', '1'],
    ['abc', '1'],
    ['12abc', '1'],
    ['1.5', '1'],
    [' 12', '1'],
    ['-3', '1'],
    ['１２', '1'],
  ])('"%s" gives "%s"', (text, next) => expect(buildNumberPlusOne(text)).toBe(next))
})

describe('log filter', () => {
  it.each([
    [{ line: 'BUILD FAILED in 3s', level: 'info' }, true],
    [{ line: 'Unhandled Exception: x', level: 'stderr' }, true],
    [{ line: '✖ Android APK 打包失败', level: 'info' }, true],
    [{ line: 'deprecated', level: 'warn' }, true],
    [{ line: 'anything', level: 'error' }, true],
    [{ line: 'Running Gradle task', level: 'info' }, false],
  ])('%j shown: %s', (line, shown) => expect(isErrorLine(line)).toBe(shown))
})

describe('starting a build', () => {
  let state: StartState

  beforeEach(() => {
    vi.useFakeTimers()
    resetStores()
    resetShell()
    appStore.project = project()
    appStore.env = envInfo()
    handlers.save_project_prefs = () => null
    handlers.start_build = () => null
    state = { options: { ...defaultBuildOptions(), targets: ['apk'] }, buildName: '1.2.3', buildNumber: '7', installing: false }
  })
  afterEach(() => vi.useRealTimers())

  it('asks for a target first', async () => {
    state.options.targets = []
    await startBuildFlow(state)
    expect(toastTexts()).toEqual([['请选择要打包的平台', 'info']])
    expect(callsOf('start_build')).toEqual([])
  })

  it('waits while an installation runs', async () => {
    setupStore.running = true
    await startBuildFlow(state)
    expect(toastTexts()).toEqual([['正在安装环境，请稍等', 'info']])
    expect(callsOf('start_build')).toEqual([])
  })

  it('saves the options, marks the build running and sends the request', async () => {
    buildLog.lines = [{ line: 'old', level: 'info' }]
    buildStore.tasks = { apk: { status: 'success', durationMs: 1, message: '' } }
    await startBuildFlow(state)
    expect(callsOf('save_project_prefs')[0].prefs).toEqual({ build: state.options })
    expect(callsOf('start_build')).toHaveLength(1)
    expect(buildStore.running).toBe(true)
    expect(buildStore.startedAt).toBe(Date.now())
    expect(buildStore.tasks).toEqual({})
    expect(buildLog.lines).toEqual([])
  })

  it('clears running and shows the message when the start is refused', async () => {
    handlers.start_build = () => {
      throw '已有打包或安装任务正在进行'
    }
    await startBuildFlow(state)
    expect(buildStore.running).toBe(false)
    expect(toastTexts()).toEqual([['已有打包或安装任务正在进行', 'error']])
  })

  it('switches to the chosen preset with a fresh scan', async () => {
    appStore.settings.projectPrefs[project().path] = {
      endpoints: { presets: [{ name: '正式环境', values: { 'lib/config.dart#baseUrl': 'https://prod.example.com/api' } }] },
    }
    state.options.endpointPreset = '正式环境'
    handlers.scan_endpoints = () => [endpoint()]
    await startBuildFlow(state)
    const request = callsOf('start_build')[0].request as BuildRequest
    expect(request.endpointChanges).toEqual([
      { file: 'lib/config.dart', line: 1, old: 'https://test.example.com/api', new: 'https://prod.example.com/api' },
    ])
    expect(request.restoreEndpoints).toBe(true)
  })

  it('starts no build and leaves the log alone when the preset scan fails', async () => {
    appStore.settings.projectPrefs[project().path] = { endpoints: { presets: [{ name: '正式环境', values: {} }] } }
    state.options.endpointPreset = '正式环境'
    buildLog.lines = [{ line: 'last build', level: 'info' }]
    handlers.scan_endpoints = () => {
      throw '不是 Flutter 项目'
    }
    await startBuildFlow(state)
    expect(callsOf('start_build')).toEqual([])
    expect(buildLog.lines).toEqual([{ line: 'last build', level: 'info' }])
    expect(toastTexts()).toEqual([['不是 Flutter 项目', 'error']])
  })

  it('installs missing tools first and builds when they arrived', async () => {
    appStore.env = envInfo({ androidSdk: '' })
    handlers.start_setup = () => null
    const started = startBuildFlow(state)
    await vi.waitFor(() => expect(callsOf('start_setup')).toEqual([{ items: ['android'] }]))
    expect(state.installing).toBe(true)
    appStore.env = envInfo()
    setupStore.running = false
    await started
    expect(state.installing).toBe(false)
    expect(toastTexts()[0]).toEqual(['先安装缺少的环境：Android SDK', 'info'])
    expect(callsOf('start_build')).toHaveLength(1)
  })

  it('stops with an error toast when a tool is still missing after the installation', async () => {
    appStore.env = envInfo({ androidSdk: '', keytool: '' })
    handlers.start_setup = () => null
    const started = startBuildFlow(state)
    await vi.waitFor(() => expect(callsOf('start_setup')).toHaveLength(1))
    appStore.env = envInfo({ androidSdk: '' })
    setupStore.running = false
    await started
    expect(state.installing).toBe(false)
    expect(toastTexts()).toContainEqual(['还缺少 Android SDK，请到「项目」页查看安装提示', 'error'])
    expect(callsOf('start_build')).toEqual([])
  })

  it('stops when the installation cannot start', async () => {
    appStore.env = envInfo({ androidSdk: '' })
    handlers.start_setup = () => {
      throw '已有打包或安装任务正在进行'
    }
    await startBuildFlow(state)
    expect(state.installing).toBe(false)
    expect(toastTexts()).toContainEqual(['已有打包或安装任务正在进行', 'error'])
    expect(toastTexts()).toContainEqual(['还缺少 Android SDK，请到「项目」页查看安装提示', 'error'])
    expect(callsOf('start_build')).toEqual([])
  })
})
