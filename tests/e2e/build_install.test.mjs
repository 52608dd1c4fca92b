// The build view's ways into the installer, with real clicks: 只安装环境
// installs what the picked targets miss and builds nothing; 安装环境并打包
// installs first, then builds. The downloads come from the local mirror.

import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { App, SLOW, waitFor } from './lib/app.mjs'
import { ANDROID_DOWNLOAD, assertAndroidSdk, installEnv, scratchLeft, startMirror } from './lib/mirror.mjs'
import { byText, pageText, projectHome, shot, showBuildView, waitForPageText, waitForToast } from './lib/page.mjs'

describe('the build view without the tools', () => {
  let mirror

  before(async () => {
    mirror = await startMirror()
  })

  after(() => mirror.stop())

  // The build view of a project with the APK picked, in a home without an
  // Android SDK, and the SDK's tools held back on the mirror; gives
  // {project, home, app, release}.
  async function apkWithoutSdk() {
    const { project, home } = projectHome()
    fs.writeFileSync(path.join(home, '.curlrc'), mirror.curlrc)
    const app = await App.start({ home, env: installEnv(home) })
    const release = mirror.hold(ANDROID_DOWNLOAD)
    try {
      await showBuildView(app)
      await app.click('[data-target="apk"]')
      await waitForPageText(app, '打包所选平台还缺少：Android SDK。')
      await waitFor(async () => (await app.text('.start'))?.trim() === '安装环境并打包', 'the install-first button')
      return { project, home, app, release }
    } catch (e) {
      release()
      await app.stop()
      throw e
    }
  }

  test('只安装环境 in the build view installs what the targets miss and builds nothing', async () => {
    const { home, app, release } = await apkWithoutSdk()
    try {
      await app.click(await byText(app, '.view .notice .link', '只安装环境'))
      await waitForPageText(app, '正在安装…')
      const links = await app.execute(`return [...document.querySelectorAll('.view .notice .link')].map((l) => l.textContent.trim())`)
      assert.ok(!links.includes('只安装环境'), JSON.stringify(links))
      await shot(app, 'build-install-only')
      release()

      await waitForToast(app, '环境安装完成', 'ok')
      await waitFor(async () => (await app.text('.start'))?.trim() === '开始打包（1）', 'the start button')
      assert.ok(!(await pageText(app)).includes('打包所选平台还缺少'))
      assertAndroidSdk(path.join(home, 'Android/Sdk'))
      // No build was started.
      assert.equal(await app.text('[data-target="apk"] .badge'), null)
      assert.equal((await app.text('.console .sub'))?.trim(), '0 行')
      await waitForPageText(app, '点击「开始打包」后，这里会实时显示 flutter 的输出')
      assert.deepEqual(scratchLeft(home), [])
      await shot(app, 'build-install-only-done')
    } finally {
      release()
      await app.stop()
    }
  })

  test('安装环境并打包 installs what the targets miss, then builds', async () => {
    const { project, home, app, release } = await apkWithoutSdk()
    try {
      await app.click('.start')
      await waitForToast(app, '先安装缺少的环境：Android SDK', 'info')
      await waitFor(async () => (await app.text('.start'))?.trim() === '正在安装环境…', 'the installing button')
      assert.equal(await app.execute(`return document.querySelector('.start').disabled`), true)
      release()

      await waitForToast(app, '环境安装完成', 'ok')
      await waitFor(async () => (await app.text('[data-target="apk"] .badge'))?.trim().startsWith('完成'), 'the APK badge', SLOW)
      await waitForToast(app, '打包完成，共 1 个产物', 'ok')
      assertAndroidSdk(path.join(home, 'Android/Sdk'))
      const [folder] = fs.readdirSync(path.join(project, 'dist'))
      assert.deepEqual(fs.readdirSync(path.join(project, 'dist', folder)), ['kotlin_app_1.0.0_1.apk'])
      await shot(app, 'build-installed-first')
    } finally {
      release()
      await app.stop()
    }
  })
})
