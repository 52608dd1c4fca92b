// The views in sidebar order, and moving between them.
import { appStore } from '../stores/app'
import { showToast } from './toast'
import type { IconName } from './icons'

export interface ViewEntry { id: string; label: string; icon: IconName; needsProject: boolean }

export const views: ViewEntry[] = [
  { id: 'home', label: '项目', icon: 'home', needsProject: false },
  { id: 'info', label: '应用信息', icon: 'info', needsProject: true },
  { id: 'api', label: '接口地址', icon: 'link', needsProject: true },
  { id: 'icons', label: '图标生成', icon: 'image', needsProject: true },
  { id: 'signing', label: '安卓签名', icon: 'key', needsProject: true },
  { id: 'build', label: '一键打包', icon: 'box', needsProject: true },
  { id: 'settings', label: '设置', icon: 'gear', needsProject: false },
]

export function navigate(id: string): void {
  const entry = views.find((v) => v.id === id)
  if (entry?.needsProject && !appStore.project) {
    showToast('请先选择一个 Flutter 项目', 'info')
    return
  }
  appStore.page = id
}

// Views keep their state per page and project: another project gets fresh ones.
export function viewKey(): string {
  return `${appStore.page}|${appStore.project?.path ?? ''}`
}
