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

// Where the key installation opens: Terminal through `open` on a Mac, the user's terminal emulator on
// Linux, which may have none (the back end then answers the command to run by hand).
export function authorizeTexts(os: string | undefined): { step: string; opened: string } {
  if (os === 'linux')
    return {
      step: '点「配置免密登录」，在打开的终端窗口里输入一次 Mac 的登录密码（找不到终端程序时，会给出一条命令，自己在终端里运行它即可）',
      opened: '已打开终端窗口，在里面输入一次 Mac 的登录密码',
    }
  return { step: '点「配置免密登录」，在弹出的命令行窗口里输入一次 Mac 的登录密码', opened: '已打开命令行窗口，在里面输入一次 Mac 的登录密码' }
}
