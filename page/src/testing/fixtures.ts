// Records and store resets shared by the unit tests.
import { aiStore } from '../stores/ai'
import { appStore, defaultSettings } from '../stores/app'
import { buildStore } from '../stores/build'
import { aiLog, buildLog, setupLog } from '../stores/logs'
import { setupStore } from '../stores/setup'
import type { Endpoint, EnvInfo, ProjectInfo, Step } from '../types'

export function envInfo(fields: Partial<EnvInfo> = {}): EnvInfo {
  return {
    os: 'linux',
    flutterPath: '/opt/flutter/bin/flutter',
    flutterVersion: '3.24.0',
    dartVersion: '3.5.0',
    keytool: '/usr/bin/keytool',
    androidSdk: '/opt/android-sdk',
    xcode: '',
    xcodeInstalled: false,
    cocoapods: '',
    homebrew: '',
    git: '',
    visualStudio: '',
    errors: [],
    ...fields,
  }
}

export function project(fields: Partial<ProjectInfo> = {}): ProjectInfo {
  return {
    path: '/home/dev/demo_app',
    pubName: 'demo_app',
    description: 'A demo',
    versionName: '1.2.3',
    buildNumber: '7',
    appName: '演示应用',
    platforms: ['android', 'ios', 'macos', 'windows'],
    android: {
      applicationId: 'com.example.demo_app',
      namespace: 'com.example.demo_app',
      label: '演示应用',
      gradleFile: 'android/app/build.gradle',
      kotlinDsl: false,
      signing: { keyProperties: false, gradlePatched: false, storeFile: '', storeFileExists: false, keyAlias: '' },
    },
    ios: { bundleId: 'com.example.demoApp', displayName: '演示应用', teamId: '' },
    macos: { bundleId: 'com.example.demoApp', productName: 'demo_app', copyright: '' },
    windows: { binaryName: 'demo_app', windowTitle: 'demo_app', productName: 'demo_app', companyName: 'com.example', copyright: 'Copyright (C) 2026 com.example' },
    icon: null,
    ...fields,
  }
}

export function endpoint(fields: Partial<Endpoint> = {}): Endpoint {
  return { file: 'lib/config.dart', line: 1, name: 'baseUrl', value: 'https://test.example.com/api', kind: 'dart', likely: true, snippet: '', ...fields }
}

export function repairStep(fields: Partial<Step> = {}): Step {
  return { title: '', kind: 'command', item: '', command: '', explanation: '', allowed: true, blockReason: '', ...fields }
}

export function resetStores(): void {
  Object.assign(appStore, {
    page: 'home',
    project: null,
    settings: defaultSettings(),
    env: null,
    envLoading: false,
    loadingProject: false,
    toasts: [],
  })
  Object.assign(buildStore, { running: false, tasks: {}, artifacts: [], outputDir: '', finished: null, startedAt: 0 })
  Object.assign(setupStore, { running: false, lastOk: true, items: {} })
  Object.assign(aiStore, { running: false, lastOk: true, resolve: null })
  for (const log of [buildLog, setupLog, aiLog]) log.lines = []
}

export function toastTexts(): [string, string][] {
  return appStore.toasts.map((t) => [t.text, t.type])
}
