// The home view's tool list: one row per tool the host needs, worked out from
// the last environment check, and the state of each row's installation item.
import type { ItemState } from '../stores/setup'
import type { EnvInfo } from '../types'
import type { ToolId } from './tools'

export interface ToolRow {
  id: ToolId
  name: string
  present: boolean
  value: string
  need: string
  action: string
}

function row(id: ToolId, name: string, field: string, need: string, action = '安装', value = field): ToolRow {
  return { id, name, present: field !== '', value, need, action }
}

function flutterValue(env: EnvInfo): string {
  return env.flutterVersion ? `${env.flutterVersion}（Dart ${env.dartVersion}）` : env.flutterPath
}

// The rows in their fixed order; none while no check is known.
export function toolRows(env: EnvInfo | null): ToolRow[] {
  if (!env) return []
  const rows = [
    row('flutter', 'Flutter', env.flutterPath, '未安装', '安装', flutterValue(env)),
    row('jdk', 'JDK', env.keytool, '安卓打包、生成签名需要'),
    row('android', 'Android SDK', env.androidSdk, '安卓打包需要'),
  ]
  if (env.os === 'windows') {
    rows.push(row('git', 'Git', env.git, 'Flutter 运行需要'))
    rows.push(row('vs', 'VS C++ 工具', env.visualStudio, 'Windows 打包需要（约 6GB）'))
  }
  if (env.os === 'macos') {
    rows.push(
      env.xcodeInstalled
        ? row('xcode', 'Xcode', env.xcode, '已下载，还需要配置一下', '配置')
        : row('xcode', 'Xcode', env.xcode, 'iOS / macOS 打包需要，从 App Store 安装', '去安装'),
    )
    rows.push(
      row('cocoapods', 'CocoaPods', env.cocoapods, env.homebrew ? 'iOS / macOS 打包需要' : 'iOS / macOS 打包需要（会先装 Homebrew）'),
    )
  }
  return rows
}

export function missingIds(rows: ToolRow[]): ToolId[] {
  return rows.filter((r) => !r.present).map((r) => r.id)
}

export const itemStateLabels: Record<string, string> = {
  running: '安装中',
  success: '完成',
  failed: '失败',
  manual: '需手动完成',
  skipped: '已跳过',
}

// The text of a row's tag: queued until the back end reaches the item.
export function itemTagText(item: ItemState): string {
  if (item.message === '等待中') return '排队中'
  return itemStateLabels[item.status] ?? item.status
}

export function itemTagClass(status: string): string {
  return { running: 'brand', success: 'ok', failed: 'danger', manual: 'warn' }[status] ?? ''
}

// The message shown under a row, once the item is no longer running.
export function itemNote(item: ItemState | undefined): string {
  return item && item.message && item.status !== 'running' ? item.message : ''
}

export function itemNoteClass(status: string): string {
  return { failed: 'danger', manual: 'warn' }[status] ?? 'muted'
}
