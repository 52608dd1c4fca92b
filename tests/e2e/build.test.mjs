// The build view against the real back end and the stand-in flutter: a build
// that delivers an APK, and a build stopped while flutter runs.

import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { describe, test } from 'node:test'
import { App, sleep, waitFor, xdotool } from './lib/app.mjs'
import { CONFIG_DART, addOpener, byText, shot, navigate, projectHome, toasts, waitForPageText } from './lib/page.mjs'
import { startChat } from './lib/services.mjs'

async function openBuildView(env = {}, prefs = undefined, settings = {}) {
  const fixture = projectHome(settings)
  if (prefs) {
    const file = path.join(fixture.home, '.local/share/kelpmoor/settings.json')
    const stored = JSON.parse(fs.readFileSync(file, 'utf8'))
    fs.writeFileSync(file, JSON.stringify({ ...stored, projectPrefs: { [fixture.project]: prefs } }))
  }
  const opened = addOpener(fixture.home)
  const app = await App.start({ home: fixture.home, env: { ...fixture.env, ...env } })
  await app.click(await byText(app, '.recent', 'demo_app'))
  await app.waitForText('.project-card')
  await navigate(app, 'build')
  await waitForPageText(app, '勾选平台，点开始')
  return { app, project: fixture.project, opened }
}

const badge = async (app, target) => (await app.text(`[data-target="${target}"] .badge`))?.replace(/\s+/g, ' ').trim()

// Whether a target's badge shows its whole text on one line inside its card;
// `text`, when given, first takes the place of what the badge says.
const badgeOnOneLine = (app, target, text) =>
  app.execute(
    `const [target, text] = arguments
     const b = document.querySelector('[data-target="' + target + '"] .badge')
     if (text) {
       const nodes = [...b.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)
       nodes.forEach((n, i) => { n.data = i === nodes.length - 1 ? text : '' })
     }
     const range = document.createRange()
     range.selectNodeContents(b)
     const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)))
     const box = b.getBoundingClientRect()
     const inner = b.parentElement.getBoundingClientRect()
     return lines.size === 1 && b.scrollWidth <= b.clientWidth && box.left >= inner.left - 0.5 && box.right <= inner.right + 0.5`,
    target,
    text ?? '',
  )

describe('the build view', () => {
  test('builds an APK and shows the badges, the log and the artifact', async () => {
    const { app, project, opened } = await openBuildView()
    try {
      // Only the Android targets can be built on this host.
      const cards = await app.execute(
        `return [...document.querySelectorAll('[data-target]')].map((c) => [c.dataset.target, c.classList.contains('disabled'), c.getAttribute('title')])`,
      )
      assert.deepEqual(cards, [
        ['apk', false, null],
        ['aab', false, null],
        ['ipa', true, '需要在 Mac 上打包'],
        ['macos', true, '需要在 Mac 上打包'],
        ['windows', true, '需要在 Windows 上打包'],
      ])
      await app.click('[data-target="apk"]')
      await waitFor(async () => (await app.text('.start'))?.trim() === '开始打包（1）', 'the start button')
      await shot(app, 'build')
      await app.click('.start')
      await waitFor(async () => (await badge(app, 'apk'))?.startsWith('完成'), 'the APK badge')
      await waitFor(async () => (await toasts(app)).some(([t, type]) => t === '打包完成，共 1 个产物' && type === 'ok'), 'the done toast')
      // The log shows its lines at its next flush, which may come after the toast.
      const logLines = () => app.execute(`return [...document.querySelectorAll('.log-line')].map((l) => [l.textContent, l.classList[1]])`)
      const log = await waitFor(async () => {
        const lines = await logLines()
        return lines.some(([line]) => line.startsWith('✔ ')) && lines
      }, 'the log lines')
      assert.ok(log.some(([line, level]) => line === '▶ 开始打包 Android APK' && level === 'step'), JSON.stringify(log))
      assert.ok(log.some(([line, level]) => line.startsWith('$ ') && line.includes('build apk') && level === 'cmd'), JSON.stringify(log))
      const artifact = await app.text('.artifact')
      assert.match(artifact, /Android APK\s*kotlin_app_1\.0\.0_1\.apk/)
      const dist = path.join(project, 'dist')
      const [folder] = fs.readdirSync(dist)
      assert.match(folder, /^kotlin_app_1\.0\.0_1_\d{8}_\d{6}$/)
      assert.deepEqual(fs.readdirSync(path.join(dist, folder)), ['kotlin_app_1.0.0_1.apk'])
      await app.execute(`document.querySelector('.view').scrollTop = 0`)
      await shot(app, 'build-done')
      await app.execute(`document.querySelector('.view').scrollTop = 1e6`)
      await shot(app, 'build-done-log')

      // The output folder and the artifact open in the file manager, and so
      // does the project's folder from the home view.
      await app.click(await byText(app, 'button', '打开输出目录'))
      await waitFor(() => opened().length === 1, 'the output folder opened')
      await app.click(await byText(app, '.artifact button', '显示'))
      await waitFor(() => opened().length === 2, 'the artifact shown')
      await navigate(app, 'home')
      await app.click('.project-path')
      await waitFor(() => opened().length === 3, 'the project folder opened')
      assert.deepEqual(opened(), [path.join(dist, folder), path.join(dist, folder), project])
    } finally {
      await app.stop()
    }
  })

  test('stops a build while flutter runs', async () => {
    const { app } = await openBuildView({ KMB_FLUTTER_HANG: 'apk' })
    try {
      await app.click('[data-target="apk"]')
      await app.click('[data-target="aab"]')
      await app.click('.start')
      await waitFor(async () => (await app.execute(`return document.body.innerText`)).includes('stand-in: waiting'), 'flutter to run')
      assert.equal(await badge(app, 'apk'), '打包中')
      assert.equal(await badge(app, 'aab'), '等待中')
      await shot(app, 'build-running')
      await app.click(await byText(app, '.view-head button', '停止'))
      await waitFor(async () => (await toasts(app)).some(([t, type]) => t === '打包已取消' && type === 'info'), 'the cancelled toast')
      assert.match(await badge(app, 'apk'), /^已跳过/)
      assert.equal(await badge(app, 'aab'), '已跳过')
      assert.equal(await app.text('.artifact'), null)
      assert.equal(await app.execute(`return document.querySelector('.start').disabled`), false)
      await shot(app, 'build-cancelled')
      // The badges stay on one line at the default and the smallest window
      // size, a long duration included.
      for (const [width, height] of [[1180, 780], [980, 640]]) {
        await xdotool('windowsize', '--sync', app.window, width, height)
        await sleep(300)
        for (const target of ['apk', 'aab']) assert.equal(await badgeOnOneLine(app, target), true, `${target} at ${width}`)
        for (const text of ['失败 · 0秒', '已跳过 · 1分14秒', '已跳过 · 59分59秒'])
          assert.equal(await badgeOnOneLine(app, 'apk', text), true, `${text} at ${width}`)
      }
      await shot(app, 'build-cancelled-min')
    } finally {
      await app.stop()
    }
  })

  test('switches the API address for one build picked in 接口环境 and puts it back', async () => {
    const prefs = {
      endpoints: { presets: [{ name: '正式环境', values: { 'lib/config.dart#baseUrl': 'https://api.example.com/v1' } }] },
    }
    const { app, project } = await openBuildView({ KMB_FLUTTER_HANG: 'apk' }, prefs)
    try {
      const config = path.join(project, 'lib/config.dart')
      await app.click('[data-target="apk"]')
      // The select's menu opens on the click, in a window of its own that
      // takes a moment to show; the keys pick the preset. On a busy machine
      // the first click may come to nothing, and a user clicks again.
      const menu = () => app.windows().then((ws) => ws.some((id) => id !== app.window))
      for (let tries = 1; ; ++tries) {
        await app.click('.view select')
        if (await waitFor(menu, 'the menu', 10000).catch((e) => (tries === 3 ? Promise.reject(e) : false))) break
      }
      await sleep(300)
      await app.key('Down')
      await app.key('Return')
      await waitFor(async () => (await app.execute(`return document.querySelector('.view select').value`)) === '正式环境', 'the preset picked')
      assert.equal(await app.execute(`return document.querySelector('.switch-cell input').checked`), true)
      await app.execute(`document.querySelector('.view').scrollTop = 0`)
      await sleep(300)
      await app.click('.start')
      await waitFor(async () => (await app.execute(`return document.body.innerText`)).includes('stand-in: waiting'), 'flutter to run')
      assert.match(fs.readFileSync(config, 'utf8'), /https:\/\/api\.example\.com\/v1/)
      await shot(app, 'build-endpoint-switched')
      await app.click(await byText(app, '.view-head button', '停止'))
      await waitFor(async () => (await toasts(app)).some(([t]) => t === '打包已取消'), 'the cancelled toast')
      await waitFor(() => fs.readFileSync(config, 'utf8') === CONFIG_DART, 'the address put back')
    } finally {
      await app.stop()
    }
  })

  test('AI 诊断报错 sends a failed build with its targets and shows the verdict', async () => {
    const diagnosis = {
      summary: 'Gradle 没有找到 Android SDK',
      cause: 'ANDROID_HOME 指向的目录里缺少 build-tools',
      isEnvironmentIssue: true,
      codeIssueHint: '',
      steps: [{ title: '安装 Android SDK', kind: 'install', item: 'android', command: '', explanation: '补齐 SDK 组件' }],
    }
    const chat = await startChat(JSON.stringify(diagnosis))
    const { app } = await openBuildView(
      { KMB_FLUTTER_FAIL: 'apk' },
      undefined,
      { ai: { provider: 'custom', apiKey: 'sk-e2e-doctor', baseUrl: chat.base, model: 'e2e-model' } },
    )
    try {
      await app.click('[data-target="apk"]')
      await app.click('.start')
      await waitFor(async () => (await badge(app, 'apk'))?.startsWith('失败'), 'the failed badge')
      await app.click(await byText(app, '.ai-doctor button.diagnose', 'AI 诊断报错'))
      await waitFor(async () => (await app.text('.ai-doctor .verdict')) !== null, 'the verdict', 120000)
      assert.match(await app.text('.ai-doctor .verdict'), /Gradle 没有找到 Android SDK\s*ANDROID_HOME 指向的目录里缺少 build-tools/)
      assert.match(await app.text('.ai-doctor .step-title'), /安装 Android SDK/)
      assert.equal(chat.requests.length, 1)
      const [request] = chat.requests
      assert.equal(request.auth, 'Bearer sk-e2e-doctor')
      const user = request.body.messages.find((m) => m.role === 'user').content
      assert.match(user, /打包目标：apk\n/)
      assert.match(user, /FAILURE: Build failed with an exception\./)
      await shot(app, 'build-diagnosed')
    } finally {
      await app.stop()
      await chat.stop()
    }
  })
})

// The live processes of a process group, from /proc.
function groupMembers(pgid) {
  const members = []
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    let stat
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8')
    } catch {
      continue // ended meanwhile
    }
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    if (Number(pgrp) === pgid && state !== 'Z' && state !== 'X') members.push(Number(entry))
  }
  return members
}

describe('ending the app during a build', () => {
  // The build switches the API address for its length; flutter leaves a
  // helper that ignores SIGTERM and keeps the output open.
  const prefs = {
    build: { targets: ['apk'], endpointPreset: '正式环境', restoreEndpoints: true },
    endpoints: { presets: [{ name: '正式环境', values: { 'lib/config.dart#baseUrl': 'https://api.example.com/v1' } }] },
  }
  const ways = [
    ['closing the window', (app) => app.session.closeWindow().catch(() => {})],
    ['quit_app', (app) => void app.call('quit_app').catch(() => {})],
    ['SIGTERM to the app', (app) => process.kill(app.pid, 'SIGTERM')],
  ]
  for (const [way, end] of ways) {
    test(`${way} puts the addresses back and leaves no process of the build`, async () => {
      const { app, project } = await openBuildView({ KMB_FLUTTER_HOLD: 'apk' }, prefs)
      try {
        const config = path.join(project, 'lib/config.dart')
        await app.click('.start')
        const helper = await waitFor(async () => {
          const text = await app.execute('return document.body.innerText')
          return text.includes('stand-in: waiting') && text.match(/stand-in: helper (\d+)/)?.[1]
        }, 'flutter and its helper to run')
        assert.match(fs.readFileSync(config, 'utf8'), /https:\/\/api\.example\.com\/v1/)
        const stat = fs.readFileSync(`/proc/${helper}/stat`, 'utf8')
        const pgid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2])
        assert.ok(groupMembers(pgid).length >= 2)

        end(app)
        // The cancel's graces and the restore come to a few seconds.
        await waitFor(() => !app.running(), 'the app to end', 20000)
        // Nothing of the app complains on its way out.
        await sleep(500)
        assert.doesNotMatch(app.log.join(''), /CRITICAL|AddressSanitizer|runtime error/)
        assert.equal(fs.readFileSync(config, 'utf8'), CONFIG_DART)
        await waitFor(() => groupMembers(pgid).length === 0, `no process of group ${pgid}`, 5000)
      } finally {
        await app.stop()
      }
    })
  }
})
