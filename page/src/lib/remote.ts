// The remote-Mac card's reading of a check: what the Mac still lacks.
import type { RemoteInfo } from '../types'

export const remoteTools: [label: string, key: keyof RemoteInfo][] = [
  ['Flutter', 'flutter'],
  ['Xcode', 'xcode'],
  ['CocoaPods', 'cocoapods'],
]

export function remoteMissing(info: RemoteInfo): string[] {
  return remoteTools.filter(([, key]) => !info[key]).map(([label]) => label)
}

// No build runs on the remote Mac, so on any other host a good check only says it connected.
export function checkToast(info: RemoteInfo, macHost: boolean): [string, 'ok' | 'info'] {
  const missing = remoteMissing(info)
  if (missing.length) return [`连接成功，但这台 Mac 还缺 ${missing.join('、')}`, 'info']
  return [macHost ? '连接成功，可以打包 iOS 了' : '连接成功', 'ok']
}
