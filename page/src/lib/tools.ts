// What each build target needs, and whether the last environment check found it.
import { appStore } from '../stores/app'
import type { EnvInfo } from '../types'

export type ToolId = 'flutter' | 'jdk' | 'android' | 'xcode' | 'cocoapods' | 'git' | 'vs'

export const targetTools: Record<string, ToolId[]> = {
  apk: ['flutter', 'jdk', 'android'],
  aab: ['flutter', 'jdk', 'android'],
  ipa: ['flutter', 'xcode', 'cocoapods'],
  macos: ['flutter', 'xcode', 'cocoapods'],
  windows: ['flutter', 'git', 'vs'],
}

export const toolLabels: Record<ToolId, string> = {
  flutter: 'Flutter',
  jdk: 'JDK',
  android: 'Android SDK',
  xcode: 'Xcode',
  cocoapods: 'CocoaPods',
  git: 'Git',
  vs: 'VS C++ 工具',
}

const toolFields: Record<ToolId, keyof EnvInfo> = {
  flutter: 'flutterPath',
  jdk: 'keytool',
  android: 'androidSdk',
  xcode: 'xcode',
  cocoapods: 'cocoapods',
  git: 'git',
  vs: 'visualStudio',
}

export function hasTool(tool: ToolId): boolean {
  const env = appStore.env
  return !env || Boolean(env[toolFields[tool]])
}

export function isNonMacHost(): boolean {
  return appStore.env !== null && appStore.env.os !== 'macos'
}

export function missingTools(targets: string[]): ToolId[] {
  const needed: ToolId[] = []
  for (const target of targets) {
    const tools: ToolId[] = target === 'ipa' && isNonMacHost() ? ['flutter'] : (targetTools[target] ?? [])
    for (const tool of tools) if (!needed.includes(tool)) needed.push(tool)
  }
  return needed.filter((tool) => !hasTool(tool))
}

export function toolNames(tools: ToolId[]): string {
  return tools.map((t) => toolLabels[t]).join('、')
}
