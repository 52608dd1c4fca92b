// The AI doctor under a failed build, against a local chat service: a step
// that the vetting refuses shows as blocked, without a run button, and
// running it through the bridge anyway is refused with nothing run; an
// answer nested 100,000 levels deep gives the format message, and the app
// keeps working. Install steps go through the installer: one from a local
// mirror, one for a tool this host cannot have, whose failure brings up the
// home view's doctor.

import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { App, sleep, SLOW, waitFor } from './lib/app.mjs'
import { assertAndroidSdk, installEnv, startMirror } from './lib/mirror.mjs'
import { FLUTTER, byText, navigate, projectHome, shot, showBuildView, waitForPageText, waitForToast } from './lib/page.mjs'

// Deletes the home folder in the shell, though the plain words look like a cache.
const HOSTILE = 'rm -rf $HOME$IFS/x/build'
const REFUSAL = 'rm 的路径里不允许用变量、通配符或花括号：$HOME$IFS/x/build'

// The service's verdict on a stale build: clean the project, then any further steps.
function cleanUp(...more) {
  return JSON.stringify({
    summary: '构建缓存损坏',
    cause: '旧的构建产物和新的配置冲突',
    isEnvironmentIssue: true,
    steps: [{ title: '清理项目', kind: 'command', command: 'flutter clean', explanation: '删除 build 目录' }, ...more],
  })
}

// Opens the project's build view and builds an APK that fails, which
// brings up the doctor's diagnose button.
async function failBuild(app) {
      await showBuildView(app)
      await app.click('[data-target="apk"]')
      await app.click('.start')
      await app.waitForText('.ai-doctor .diagnose')
}

describe('the AI doctor', () => {
  let server, port
  const answers = []
  const requests = []

  before(async () => {
    server = http.createServer((req, res) => {
      let body = ''
      req.on('data', (d) => (body += d))
      req.on('end', () => {
        requests.push({ url: req.url, body: JSON.parse(body) })
        res.setHeader('content-type', 'application/json')
        res.end(JSON.stringify({ choices: [{ message: { content: answers.shift() ?? '{}' } }] }))
      })
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    port = server.address().port
  })

  after(() => new Promise((resolve) => server.close(resolve)))

  test('blocks a hostile step, refuses to run it, and survives a deep answer', async () => {
    const fixture = projectHome({
      ai: { provider: 'custom', apiKey: 'sk-e2e', baseUrl: `http://127.0.0.1:${port}/v1`, model: 'e2e-model' },
    })
    const marker = path.join(fixture.home, 'marker.txt')
    fs.writeFileSync(marker, 'outside the project')
    const app = await App.start({
      home: fixture.home,
      env: { ...fixture.env, KMB_FLUTTER_FAIL: 'apk', no_proxy: '127.0.0.1', http_proxy: '' },
    })
    try {
      await failBuild(app)

      answers.push(cleanUp({ title: '删掉构建目录', kind: 'command', command: HOSTILE, explanation: '彻底清理' }))
      await app.click('.ai-doctor .diagnose')
      const rows = () =>
        app.execute(
          `return [...document.querySelectorAll('.ai-doctor .step')].map((s) => ({
             title: s.querySelector('.step-title .bold').textContent.trim(),
             blocked: s.querySelector('.blocked')?.textContent.trim() ?? null,
             buttons: [...s.querySelectorAll('.step-actions button')].map((b) => b.textContent.trim() || b.title),
           }))`,
        )
      await waitFor(async () => (await rows()).length === 2, 'the two steps', SLOW)
      assert.equal(requests.at(-1).url, '/v1/chat/completions')
      assert.deepEqual(await rows(), [
        { title: '清理项目', blocked: null, buttons: ['执行', '复制命令'] },
        { title: '删掉构建目录', blocked: `已拦截：${REFUSAL}`, buttons: ['复制命令'] },
      ])
      await app.execute(`document.querySelectorAll('.ai-doctor .step')[1].scrollIntoView({ block: 'center' })`)
      await shot(app, 'doctor-blocked')

      // Run it through the bridge all the same: refused, nothing started.
      await app.record('ai:done')
      assert.deepEqual(await app.call('ai_run_step', { command: HOSTILE, cwd: fixture.project }), { error: REFUSAL })
      await sleep(1000)
      assert.deepEqual(await app.recorded('ai:done'), [])
      assert.equal(fs.readFileSync(marker, 'utf8'), 'outside the project')
      assert.ok(fs.existsSync(path.join(fixture.project, 'pubspec.yaml')))

      // An answer nested far too deep: the diagnosis fails with its message,
      // the last diagnosis stays on view and the app still answers.
      answers.push(`{"summary":${'['.repeat(100000)}${']'.repeat(100000)}}`)
      await app.click('.ai-doctor .diagnose')
      await waitFor(
        async () =>
          (await app.text('.ai-doctor .notice.danger'))?.trim() ===
          'AI 返回的格式无法识别，请重试: nested deeper than 64 levels',
        'the format message',
      )
      assert.equal((await rows()).length, 2)
      assert.ok(app.running())
      const settings = await app.call('get_settings')
      assert.equal(settings.value?.ai?.model, 'e2e-model')
      await shot(app, 'doctor-deep-answer')
    } finally {
      await app.stop()
    }
  })

  test('执行 runs a vetted step in the project and logs its outcome', async () => {
    const fixture = projectHome({
      ai: { provider: 'custom', apiKey: 'sk-e2e', baseUrl: `http://127.0.0.1:${port}/v1`, model: 'e2e-model' },
    })
    const stale = path.join(fixture.project, 'build/stale.txt')
    fs.mkdirSync(path.dirname(stale), { recursive: true })
    fs.writeFileSync(stale, 'left over')
    // The step's shell finds flutter on PATH, as on a developer's machine.
    const app = await App.start({
      home: fixture.home,
      env: {
        ...fixture.env,
        KMB_FLUTTER_FAIL: 'apk',
        no_proxy: '127.0.0.1',
        http_proxy: '',
        PATH: `${path.dirname(FLUTTER)}:${process.env.PATH}`,
      },
    })
    try {
      await failBuild(app)
      answers.push(cleanUp())
      await app.click('.ai-doctor .diagnose')
      await app.waitForText('.ai-doctor .step')
      await app.click(await byText(app, '.ai-doctor .step-actions button', '执行'))
      const logLines = () => app.execute(`return [...document.querySelectorAll('.ai-doctor .repair-log .log-line')].map((l) => l.textContent.trim())`)
      await waitFor(async () => (await logLines()).includes('✔ 执行成功'), 'the success line', 30000).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await logLines())}`)
      })
      const lines = await logLines()
      assert.ok(lines.includes('Deleting build...'), JSON.stringify(lines))
      await waitFor(
        () => app.execute(`return document.querySelector('.ai-doctor .step').classList.contains('ok')`),
        'the step marked done',
      )
      assert.equal(fs.existsSync(stale), false)
      assert.ok(fs.existsSync(path.join(fixture.project, 'pubspec.yaml')))
      await shot(app, 'doctor-step-run')
    } finally {
      await app.stop()
    }
  })

  test('install steps run through the installer and show how it ended', async () => {
    const mirror = await startMirror()
    const fixture = projectHome({
      ai: { provider: 'custom', apiKey: 'sk-e2e', baseUrl: `http://127.0.0.1:${port}/v1`, model: 'e2e-model' },
    })
    fs.writeFileSync(path.join(fixture.home, '.curlrc'), mirror.curlrc)
    // The project's SDK has platform-tools but no accepted licence: the
    // check finds it, the installer completes it.
    const sdk = fixture.env.ANDROID_HOME
    const app = await App.start({
      home: fixture.home,
      env: { ...installEnv(fixture.home), ANDROID_HOME: sdk, KMB_FLUTTER_FAIL: 'apk', no_proxy: '127.0.0.1', http_proxy: '' },
    })
    const stepClasses = async (i) =>
      (await app.execute(`return document.querySelectorAll('.ai-doctor .step')[arguments[0]]?.className ?? ''`, i)).split(' ')
    const repairLog = () =>
      app.execute(`return [...document.querySelectorAll('.ai-doctor .repair-log .log-line')].map((l) => l.textContent.trim())`)
    try {
      await failBuild(app)
      answers.push(JSON.stringify({
        summary: 'Android SDK 许可协议没有接受',
        cause: 'licenses 目录不存在',
        isEnvironmentIssue: true,
        steps: [
          { title: '补齐 Android SDK', kind: 'install', item: 'android', command: '', explanation: '接受许可并装好 platform-tools' },
          { title: '装上 CocoaPods', kind: 'install', item: 'cocoapods', command: '', explanation: 'iOS 依赖' },
        ],
      }))
      await app.click('.ai-doctor .diagnose')
      await waitFor(async () => (await app.execute(`return document.querySelectorAll('.ai-doctor .step').length`)) === 2, 'the two steps', SLOW)

      await app.click(await byText(app, '.ai-doctor .step-actions button', '安装 Android SDK'))
      await waitForToast(app, '环境安装完成', 'ok', SLOW)
      await waitFor(async () => (await stepClasses(0)).includes('ok'), 'the first step done')
      assert.ok((await repairLog()).includes('▶ 安装 Android SDK（进度见环境安装日志）'), JSON.stringify(await repairLog()))
      assertAndroidSdk(sdk)
      assert.ok(mirror.requests.includes('/android/repository/commandlinetools-linux-13114758_latest.zip'), JSON.stringify(mirror.requests))
      await shot(app, 'doctor-install-step')

      await app.click(await byText(app, '.ai-doctor .step-actions button', '安装 CocoaPods'))
      await waitForToast(app, '部分组件安装失败，请查看安装日志', 'error', SLOW)
      await waitFor(async () => (await stepClasses(1)).includes('fail'), 'the second step failed')
      assert.ok((await stepClasses(0)).includes('ok'))
      assert.ok((await repairLog()).includes('▶ 安装 CocoaPods（进度见环境安装日志）'))
      // The reason stands in the install log of the home view, where the
      // doctor's line points.
      await navigate(app, 'home')
      await waitForPageText(app, '✖ CocoaPods：CocoaPods 和它需要的 Homebrew 只能安装在 macOS 上，本机不是 Mac')
      await app.execute(`document.querySelector('.install-log').scrollIntoView({ block: 'center' })`)
      await shot(app, 'doctor-install-mac-only')

      // The failed installation brings up the home view's own doctor, which
      // sends the install log.
      const homeDoctor = '.install-log ~ .ai-doctor'
      answers.push(JSON.stringify({ summary: '本机不是 Mac', cause: 'CocoaPods 只能装在 macOS 上', isEnvironmentIssue: true, steps: [] }))
      await app.click(`${homeDoctor} .diagnose`)
      await waitFor(async () => (await app.text(`${homeDoctor} .verdict`)) !== null, 'the verdict of the home view', SLOW)
      assert.match(await app.text(`${homeDoctor} .verdict`), /本机不是 Mac\s*CocoaPods 只能装在 macOS 上/)
      const user = requests.at(-1).body.messages.find((m) => m.role === 'user').content
      assert.match(user, /安装环境时出错/)
      assert.match(user, /✖ CocoaPods：CocoaPods 和它需要的 Homebrew 只能安装在 macOS 上，本机不是 Mac/)
    } finally {
      await app.stop()
      await mirror.stop()
    }
  })
})
