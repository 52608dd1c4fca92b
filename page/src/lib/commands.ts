// One wrapper per back-end command, named after it in lower camel case. Each
// answers the command's result or rejects with the back end's message.
import { invoke } from '../shell'
import type {
  BuildRequest, Change, ConfigUpdate, DiagnoseRequest, Diagnosis, Endpoint, EnvInfo, IconOptions,
  KeystoreInfo, KeystoreRequest, ProjectInfo, RemoteInfo, RemoteMac, Settings,
} from '../types'

export const commands = {
  checkEnv: () => invoke<EnvInfo>('check_env'),
  getSettings: () => invoke<Settings>('get_settings'),
  saveSettings: (value: Settings) => invoke<null>('save_settings', { value }),
  saveProjectPrefs: (path: string, prefs: unknown) => invoke<null>('save_project_prefs', { path, prefs }),
  removeRecent: (path: string) => invoke<null>('remove_recent', { path }),
  loadProject: (path: string) => invoke<ProjectInfo>('load_project', { path }),
  saveProjectConfig: (path: string, update: ConfigUpdate) => invoke<string[]>('save_project_config', { path, update }),
  readImage: (path: string) => invoke<string>('read_image', { path }),
  generateIcons: (path: string, options: IconOptions) => invoke<string[]>('generate_icons', { path, options }),
  generateKeystore: (request: KeystoreRequest) => invoke<KeystoreInfo>('generate_keystore', { request }),
  keystoreInfo: (storeFile: string, password: string, alias: string) =>
    invoke<KeystoreInfo>('keystore_info', { storeFile, password, alias }),
  projectKeystoreInfo: (path: string) => invoke<KeystoreInfo | null>('project_keystore_info', { path }),
  applySigning: (path: string, storeFile: string, alias: string, storePassword: string, keyPassword: string) =>
    invoke<string[]>('apply_signing', { path, storeFile, alias, storePassword, keyPassword }),
  startBuild: (request: BuildRequest) => invoke<null>('start_build', { request }),
  startSetup: (items: string[]) => invoke<null>('start_setup', { items }),
  aiTest: () => invoke<string>('ai_test'),
  aiDiagnose: (request: DiagnoseRequest) => invoke<Diagnosis>('ai_diagnose', { request }),
  aiRunStep: (command: string, cwd: string) => invoke<null>('ai_run_step', { command, cwd }),
  scanEndpoints: (path: string) => invoke<Endpoint[]>('scan_endpoints', { path }),
  applyEndpoints: (path: string, changes: Change[]) => invoke<string[]>('apply_endpoints', { path, changes }),
  remoteCheck: (remote: RemoteMac) => invoke<RemoteInfo>('remote_check', { remote }),
  remotePublicKey: () => invoke<string>('remote_public_key'),
  remoteAuthorize: (remote: RemoteMac) => invoke<null>('remote_authorize', { remote }),
  quitApp: () => invoke<null>('quit_app'),
  cancelBuild: () => invoke<null>('cancel_build'),
}
