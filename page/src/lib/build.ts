// The build view's logic: its targets, why one cannot be chosen, its remembered
// options, the output folder, the request and the start routine.
import { appStore, runEnvCheck } from '../stores/app'
import { beginBuild, buildStore } from '../stores/build'
import { setupStore } from '../stores/setup'
import type { BuildRequest, Change, EnvInfo, LogEvent, ProjectInfo, Settings, TaskStatus } from '../types'
import { commands } from './commands'
import { errorText, joinPath } from './format'
import type { IconName } from './icons'
import { startInstall, waitForSetup } from './install'
import { writePrefs } from './prefs'
import { endpointPresets, presetChanges } from './presets'
import { showToast } from './toast'
import { missingTools, toolNames } from './tools'

export interface BuildTarget { id: string; label: string; sub: string; icon: IconName; folder: string; host: string }

export const buildTargets: BuildTarget[] = [
  { id: 'apk', label: 'Android APK', sub: '直接安装 / 国内应用市场', icon: 'android', folder: 'android', host: '' },
  { id: 'aab', label: 'Android AAB', sub: 'Google Play 上架', icon: 'android', folder: 'android', host: '' },
  { id: 'ipa', label: 'iOS IPA', sub: 'App Store / TestFlight / 内测', icon: 'apple', folder: 'ios', host: 'macos' },
  { id: 'macos', label: 'macOS', sub: '.app → DMG 安装包', icon: 'monitor', folder: 'macos', host: 'macos' },
  { id: 'windows', label: 'Windows', sub: 'exe + dll → ZIP', icon: 'windows', folder: 'windows', host: 'windows' },
]

export const statusLabels: Record<TaskStatus, string> = {
  pending: '等待中',
  running: '打包中',
  success: '完成',
  failed: '失败',
  skipped: '已跳过',
}

export function targetLabel(id: string): string {
  return buildTargets.find((t) => t.id === id)?.label ?? id
}

// Every build runs on this machine: a target whose host differs cannot be built here.
export function disabledReason(target: BuildTarget, project: ProjectInfo | null, env: EnvInfo | null): string {
  if (!project?.platforms.includes(target.folder)) return `项目没有 ${target.folder} 目录`
  if (target.host && env && env.os !== target.host)
    return target.host === 'macos' ? '需要在 Mac 上打包' : '需要在 Windows 上打包'
  return ''
}

export interface BuildOptions {
  targets: string[]
  clean: boolean
  pubGet: boolean
  splitPerAbi: boolean
  obfuscate: boolean
  flavor: string
  dartDefines: string
  extraArgs: string
  iosExportMethod: string
  iosNoCodesign: boolean
  macDmg: boolean
  winZip: boolean
  outputDir: string
  endpointPreset: string
  restoreEndpoints: boolean
}

export function defaultBuildOptions(): BuildOptions {
  return {
    targets: [],
    clean: false,
    pubGet: true,
    splitPerAbi: false,
    obfuscate: false,
    flavor: '',
    dartDefines: '',
    extraArgs: '',
    iosExportMethod: 'app-store',
    iosNoCodesign: false,
    macDmg: true,
    winZip: true,
    outputDir: '',
    endpointPreset: '',
    restoreEndpoints: true,
  }
}

export const exportMethods: [string, string][] = [
  ['app-store', 'App Store / TestFlight'],
  ['ad-hoc', 'Ad Hoc（内测分发）'],
  ['development', 'Development（开发调试）'],
  ['enterprise', 'Enterprise（企业签）'],
]

export function outputFolder(options: BuildOptions, settings: Settings, projectPath: string): string {
  return options.outputDir || settings.outputDir || joinPath(projectPath, 'dist')
}

export interface BuildForm { options: BuildOptions; buildName: string; buildNumber: string }

// "+1" of the build number: digits only give their number plus one, exact at
// any length; anything else gives 1.
export function buildNumberPlusOne(text: string): string {
  return /^[0-9]+$/.test(text) ? (BigInt(text) + 1n).toString() : '1'
}

export function buildRequest(form: BuildForm, project: ProjectInfo, settings: Settings, changes: Change[]): BuildRequest {
  const o = form.options
  return {
    projectPath: project.path,
    targets: buildTargets.map((t) => t.id).filter((id) => o.targets.includes(id)),
    clean: o.clean,
    pubGet: o.pubGet,
    splitPerAbi: o.splitPerAbi,
    obfuscate: o.obfuscate,
    flavor: o.flavor,
    buildName: form.buildName,
    buildNumber: form.buildNumber,
    dartDefines: o.dartDefines,
    extraArgs: o.extraArgs,
    iosExportMethod: o.iosExportMethod,
    iosNoCodesign: o.iosNoCodesign,
    macDmg: o.macDmg,
    winZip: o.winZip,
    outputDir: outputFolder(o, settings, project.path),
    endpointChanges: changes,
    restoreEndpoints: o.restoreEndpoints,
  }
}

const errorPattern = /error|exception|failed|失败/i

export function isErrorLine(line: LogEvent): boolean {
  return line.level === 'error' || line.level === 'warn' || errorPattern.test(line.line)
}

export interface StartState extends BuildForm { installing: boolean }

// Installs missing tools first when needed, then starts the build; the rest
// arrives through the build events.
export async function startBuildFlow(state: StartState): Promise<void> {
  const project = appStore.project
  if (!project) return
  const targets = state.options.targets
  if (targets.length === 0) return showToast('请选择要打包的平台', 'info')
  if (setupStore.running) return showToast('正在安装环境，请稍等', 'info')

  if (!appStore.env) await runEnvCheck().catch(() => undefined)
  const missing = missingTools(targets)
  if (missing.length > 0) {
    state.installing = true
    try {
      showToast(`先安装缺少的环境：${toolNames(missing)}`, 'info')
      const done = waitForSetup()
      void startInstall(missing)
      await done
      const still = missingTools(targets)
      if (still.length > 0) return showToast(`还缺少 ${toolNames(still)}，请到「项目」页查看安装提示`, 'error')
    } finally {
      state.installing = false
    }
  }

  try {
    await writePrefs('build', state.options)
  } catch (failure) {
    showToast(errorText(failure), 'error')
  }

  let changes: Change[] = []
  const preset = endpointPresets().find((p) => p.name === state.options.endpointPreset)
  if (preset) {
    try {
      changes = presetChanges(await commands.scanEndpoints(project.path), preset)
    } catch (failure) {
      return showToast(errorText(failure), 'error')
    }
  }

  const request = buildRequest(state, project, appStore.settings, changes)
  beginBuild()
  try {
    await commands.startBuild(request)
  } catch (failure) {
    buildStore.running = false
    showToast(errorText(failure), 'error')
  }
}
