// Installations started with real clicks in the home view's tool list: the
// app's real curl fetches the Flutter release index and SDK, and the Android
// repository's manifest and command-line tools, from a local HTTPS mirror;
// the real tar and unzip unpack them into the home, and the list shows each
// item's state, the install log and the outcome.

import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { App, makeHome, SLOW, waitFor } from './lib/app.mjs'
import {
  ANDROID_DOWNLOAD, ANDROID_MANIFEST, FLUTTER_DOWNLOAD, FLUTTER_INDEX, assertAndroidSdk, installEnv, scratchLeft, startMirror,
} from './lib/mirror.mjs'
import { FLUTTER, shot, toasts, waitForPageText, waitForToast } from './lib/page.mjs'

const rows = (app) =>
  app.execute(`return [...document.querySelectorAll('[data-tool]')].map((r) => [r.dataset.tool, !!r.querySelector('.mark.present')])`)
const tag = async (app, tool) => (await app.text(`[data-tool="${tool}"] .item-tag`))?.trim()
const installLog = (app) => app.execute(`return [...document.querySelectorAll('.install-log .log-line')].map((l) => l.textContent)`)


describe('the tool list', () => {
  let mirror

  before(async () => {
    mirror = await startMirror()
  })

  after(() => mirror.stop())

  test('offers what this host can install, and installs Flutter with one click', async () => {
    const home = makeHome({ '.curlrc': mirror.curlrc, '.bash_profile': '# the user\'s own\n' })
    const app = await App.start({ home, env: installEnv(home) })
    try {
      await waitForPageText(app, '环境检测')
      await app.waitForText('[data-tool="flutter"]')
      // Only what can be installed here: no Xcode, no CocoaPods.
      assert.deepEqual(await rows(app), [['flutter', false], ['jdk', true], ['android', false]])
      assert.equal((await app.text('.install-all'))?.trim(), '一键安装缺失项（2）')
      await shot(app, 'tools-linux')

      await app.click('[data-tool="flutter"] .install-one')
      await waitFor(async () => (await tag(app, 'flutter')) === '完成', 'the Flutter tag', SLOW)
      // The frame checks again once the job is done: the row is present now.
      await waitFor(async () => (await rows(app))[0][1], 'the Flutter row present', 30000)
      const flutter = path.join(home, 'development/flutter/bin/flutter')
      assert.equal(await app.text('[data-tool="flutter"] .tool-value'), flutter)
      assert.ok(fs.statSync(flutter).isFile())
      assert.deepEqual(mirror.requests.slice(-2), [FLUTTER_INDEX, FLUTTER_DOWNLOAD])
      const log = await installLog(app)
      assert.ok(log.includes('✔ Flutter SDK 安装完成'), JSON.stringify(log))
      assert.ok(log.some((l) => l.startsWith('$ tar -xf /dev/fd/0 -C ')), JSON.stringify(log))
      assert.ok((await toasts(app)).length > 0)
      const profile = fs.readFileSync(path.join(home, '.bash_profile'), 'utf8')
      assert.ok(profile.startsWith("# the user's own\n# >>> Vellacor Flutter 环境 >>>\n"), profile)
      assert.ok(profile.includes(`export PATH="${path.join(home, 'development/flutter/bin')}:$PATH"`), profile)
      assert.deepEqual(scratchLeft(home), [])
      await shot(app, 'tools-installed')
    } finally {
      await app.stop()
    }
  })

  test('重新检测 finds a tool put in place outside the app', async () => {
    const home = makeHome({ '.curlrc': mirror.curlrc })
    const app = await App.start({ home, env: installEnv(home) })
    try {
      await app.waitForText('[data-tool="flutter"]')
      assert.deepEqual((await rows(app))[0], ['flutter', false])
      const flutter = path.join(home, 'development/flutter/bin/flutter')
      fs.mkdirSync(path.dirname(flutter), { recursive: true })
      fs.copyFileSync(FLUTTER, flutter)
      await app.click('.recheck')
      await waitFor(async () => (await rows(app))[0][1], 'the Flutter row present', 30000)
      assert.equal(await app.text('[data-tool="flutter"] .tool-value'), flutter)
      assert.equal((await app.text('.install-all'))?.trim(), '一键安装缺失项（1）')
    } finally {
      await app.stop()
    }
  })

  // Clicks 一键安装缺失项 in a fresh home, with the SDK's answer held back;
  // gives {home, app, release} once its download runs.
  async function installAllHeld() {
    const home = makeHome({ '.curlrc': mirror.curlrc })
    const app = await App.start({ home, env: installEnv(home) })
    const release = mirror.hold(FLUTTER_DOWNLOAD)
    try {
      await app.waitForText('[data-tool="flutter"]')
      await app.click('.install-all')
      await waitFor(async () => (await installLog(app)).includes(`下载 https://storage.flutter-io.cn${FLUTTER_DOWNLOAD}`), 'the download line')
      return { home, app, release }
    } catch (e) {
      release()
      await app.stop()
      throw e
    }
  }

  test('一键安装缺失项 queues every missing tool and installs them in turn', async () => {
    const { home, app, release } = await installAllHeld()
    try {
      assert.equal(await tag(app, 'flutter'), '安装中')
      assert.equal(await tag(app, 'android'), '排队中')
      assert.equal(await app.execute(`return document.querySelector('.install-all').disabled`), true)
      assert.equal((await app.text('.install-log .stop'))?.trim(), '停止')
      assert.equal(await app.execute(`return !!document.querySelector('[data-tool="flutter"] .item-tag .spinner')`), true)
      await shot(app, 'tools-install-all-running')
      release()

      await waitForToast(app, '环境安装完成', 'ok')
      assert.equal(await tag(app, 'flutter'), '完成')
      assert.equal(await tag(app, 'android'), '完成')
      await waitFor(async () => (await rows(app)).every(([, present]) => present), 'every row present')
      assert.equal(await app.text('.install-all'), null)
      assert.ok(fs.statSync(path.join(home, 'development/flutter/bin/flutter')).isFile())
      const sdk = path.join(home, 'Android/Sdk')
      assertAndroidSdk(sdk)
      assert.equal(await app.text('[data-tool="android"] .tool-value'), sdk)
      assert.deepEqual(mirror.requests.slice(-4), [FLUTTER_INDEX, FLUTTER_DOWNLOAD, ANDROID_MANIFEST, ANDROID_DOWNLOAD])
      // The log view draws the lines near its end, where it stays.
      const log = await installLog(app)
      const at = (line) => log.indexOf(line)
      assert.ok(at('✔ Flutter SDK 安装完成') >= 0, JSON.stringify(log))
      assert.ok(at('✔ Flutter SDK 安装完成') < at('▶ Android SDK'), JSON.stringify(log))
      assert.ok(at('▶ Android SDK') < at('接受 Android SDK 许可协议…'), JSON.stringify(log))
      assert.ok(at('接受 Android SDK 许可协议…') < at('✔ Android SDK 安装完成'), JSON.stringify(log))
      const profile = fs.readFileSync(path.join(home, '.bash_profile'), 'utf8')
      assert.ok(profile.includes(`export ANDROID_HOME="${sdk}"\n`), profile)
      assert.deepEqual(scratchLeft(home), [])
      await shot(app, 'tools-install-all-done')
    } finally {
      release()
      await app.stop()
    }
  })

  test('without network the Android SDK fails with the download message, and the log says why', async () => {
    const home = makeHome({ '.curlrc': mirror.offlineCurlrc })
    const app = await App.start({ home, env: installEnv(home) })
    try {
      await app.waitForText('[data-tool="android"]')
      await app.click('[data-tool="android"] .install-one')
      await waitForToast(app, '部分组件安装失败，请查看安装日志', 'error')
      assert.equal(await tag(app, 'android'), '失败')
      assert.equal((await app.text('[data-tool="android"] .tool-note'))?.trim(), '下载失败，请检查网络后重试')
      const log = await installLog(app)
      const manifest = log.filter((l) => l.includes(`https://dl.google.com${ANDROID_MANIFEST}`))
      assert.equal(manifest.length, 1, JSON.stringify(log))
      assert.match(manifest[0], /^获取校验值失败: 访问 \S+ 失败: curl: \(7\) Failed to connect to 127\.0\.0\.1 port \d+ [^(]*$/)
      assert.equal(log.at(-1), '✖ Android SDK：下载失败，请检查网络后重试')
      assert.deepEqual(scratchLeft(home), [])
      await shot(app, 'tools-install-offline')
    } finally {
      await app.stop()
    }
  })

  test('停止 in the install log ends the download and skips the items left', async () => {
    const { home, app, release } = await installAllHeld()
    try {
      await app.click('.install-log .stop')
      await waitForToast(app, '部分组件安装失败，请查看安装日志', 'error')
      assert.equal(await tag(app, 'flutter'), '失败')
      assert.equal((await app.text('[data-tool="flutter"] .tool-note'))?.trim(), '下载失败，请检查网络后重试')
      // Where from is in the log, once (besides curl's command line).
      const url = `https://storage.flutter-io.cn${FLUTTER_DOWNLOAD}`
      assert.deepEqual((await installLog(app)).filter((l) => l.includes(url) && !l.startsWith('$ ')), [`下载 ${url}`])
      assert.equal(await tag(app, 'android'), '已跳过')
      assert.equal((await app.text('[data-tool="android"] .tool-note'))?.trim(), '已取消')
      assert.deepEqual(await rows(app), [['flutter', false], ['jdk', true], ['android', false]])
      assert.equal(fs.existsSync(path.join(home, 'development/flutter')), false)
      assert.equal(await app.text('.install-log .stop'), null)
      // Nothing runs any more: the buttons are back.
      assert.equal(await app.execute(`return document.querySelector('.install-all').disabled`), false)
      assert.deepEqual(scratchLeft(home), [])
      await shot(app, 'tools-install-stopped')
    } finally {
      release()
      await app.stop()
    }
  })
})
