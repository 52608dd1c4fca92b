// The settings view's save step, which its AI and remote-Mac cards use too:
// the whole settings record with the view's working copies, then a reload.
import { appStore, loadSettings } from '../stores/app'
import type { AiSettings, RemoteMac } from '../types'
import { commands } from './commands'

export interface PathForm { flutterPath: string; outputDir: string }
export interface RemoteForm { host: string; user: string; port: number | string }

export function remoteRecord(form: RemoteForm): RemoteMac {
  const port = Number(form.port)
  return { host: form.host.trim(), user: form.user.trim(), port: Number.isFinite(port) && port !== 0 ? port : 22 }
}

export async function saveSettingsFrom(paths: PathForm, ai: AiSettings, remote: RemoteForm): Promise<void> {
  await commands.saveSettings({
    ...appStore.settings,
    flutterPath: paths.flutterPath,
    outputDir: paths.outputDir,
    ai: { ...ai },
    remote: remoteRecord(remote),
  })
  await loadSettings()
}
