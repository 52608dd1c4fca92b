// Records exchanged with the back end, with the keys it reads and writes.

export interface AiSettings { provider: string; apiKey: string; baseUrl: string; model: string }
export interface RemoteMac { host: string; user: string; port: number }

export interface Settings {
  flutterPath: string
  outputDir: string
  recentProjects: string[]
  projectPrefs: Record<string, unknown>
  ai: AiSettings
  remote: RemoteMac
}

export interface EnvInfo {
  os: string
  flutterPath: string
  flutterVersion: string
  dartVersion: string
  keytool: string
  androidSdk: string
  xcode: string
  xcodeInstalled: boolean
  cocoapods: string
  homebrew: string
  git: string
  visualStudio: string
  errors: string[]
}

export interface SigningStatus { keyProperties: boolean; gradlePatched: boolean; storeFile: string; storeFileExists: boolean; keyAlias: string }
export interface AndroidInfo { applicationId: string; namespace: string; label: string; gradleFile: string; kotlinDsl: boolean; signing: SigningStatus }
export interface IosInfo { bundleId: string; displayName: string; teamId: string }
export interface MacInfo { bundleId: string; productName: string; copyright: string }
export interface WinInfo { binaryName: string; windowTitle: string; productName: string; companyName: string; copyright: string }

export interface ProjectInfo {
  path: string
  pubName: string
  description: string
  versionName: string
  buildNumber: string
  appName: string
  platforms: string[]
  android: AndroidInfo | null
  ios: IosInfo | null
  macos: MacInfo | null
  windows: WinInfo | null
  icon: string | null
}

export interface ConfigUpdate {
  appName: string
  versionName: string
  buildNumber: string
  androidApplicationId: string
  iosBundleId: string
  iosTeamId: string
  macosBundleId: string
  windowsBinaryName: string
  companyName: string
  copyright: string
}

export interface Endpoint { file: string; line: number; name: string; value: string; kind: string; likely: boolean; snippet: string }
export interface Change { file: string; line: number; old: string; new: string }

export interface BuildRequest {
  projectPath: string
  targets: string[]
  clean: boolean
  pubGet: boolean
  splitPerAbi: boolean
  obfuscate: boolean
  flavor: string
  buildName: string
  buildNumber: string
  dartDefines: string
  extraArgs: string
  iosExportMethod: string
  iosNoCodesign: boolean
  macDmg: boolean
  winZip: boolean
  outputDir: string
  endpointChanges: Change[]
  restoreEndpoints: boolean
}

export type TaskStatus = 'pending' | 'running' | 'success' | 'failed' | 'skipped'
export interface TaskEvent { target: string; status: TaskStatus; durationMs: number; message: string }
export interface Artifact { target: string; path: string; size: number }
export interface DoneEvent { success: boolean; cancelled: boolean; outputDir: string; artifacts: Artifact[]; durationMs: number }

export interface LogEvent { line: string; level: string }
export interface ItemEvent { item: string; status: string; message: string }

export interface IconOptions { source: string; platforms: string[]; background: string; androidAdaptive: boolean; macRounded: boolean }

export interface KeystoreRequest {
  output: string
  alias: string
  password: string
  validityYears: number
  storeType: string
  cn: string
  ou: string
  o: string
  l: string
  st: string
  c: string
}

export interface KeystoreInfo {
  storeFile: string
  alias: string
  aliases: string[]
  md5: string
  md5Plain: string
  sha1: string
  sha256: string
  owner: string
  validFrom: string
  validUntil: string
}

export interface RemoteInfo { macos: string; flutter: string; xcode: string; cocoapods: string }

export interface DiagnoseRequest { context: string; targets: string[]; projectPath: string; logs: string; previous: string }
export interface Step { title: string; kind: string; item: string; command: string; explanation: string; allowed: boolean; blockReason: string }
export interface Diagnosis { summary: string; cause: string; isEnvironmentIssue: boolean; codeIssueHint: string; steps: Step[] }
