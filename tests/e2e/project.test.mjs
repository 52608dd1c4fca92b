// The project views against the real back end: opening a project from the
// recent list, changing its name and version, switching an API address.

import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { App, waitFor, xdotool } from './lib/app.mjs'
import { byText, shot, field, fill, navigate, pageText, projectHome, scrollTop, toasts, waitForPageText, waitForToast } from './lib/page.mjs'

describe('the project views', () => {
  let app
  let project
  let env
  let huge
  before(async () => {
    const fixture = projectHome()
    project = fixture.project
    env = fixture.env
    // A second project whose pubspec.yaml is a sparse file of 40 GiB.
    huge = path.join(fixture.home, 'projects', 'huge_app')
    fs.cpSync(path.join(path.dirname(project), 'demo_app'), huge, { recursive: true })
    fs.truncateSync(path.join(huge, 'pubspec.yaml'), 40 * 2 ** 30)
    const settings = path.join(fixture.home, '.local/share/kelpmoor/settings.json')
    const stored = JSON.parse(fs.readFileSync(settings, 'utf8'))
    fs.writeFileSync(settings, JSON.stringify({ ...stored, recentProjects: [project, huge] }))
    app = await App.start({ home: fixture.home, env })
  })
  after(() => app?.stop())

  test('without a project, a view that needs one stays on the home view', async () => {
    await waitForPageText(app, '最近打开')
    await shot(app, 'home-empty')
    await navigate(app, 'build')
    await waitFor(async () => (await toasts(app)).some(([t]) => t === '请先选择一个 Flutter 项目'), 'the toast')
    assert.deepEqual((await toasts(app)).find(([t]) => t === '请先选择一个 Flutter 项目'), ['请先选择一个 Flutter 项目', 'info'])
    assert.ok((await pageText(app)).includes('选择 Flutter 项目'))
    await shot(app, 'home-needs-project')
  })

  test('a project whose pubspec.yaml is too large to read says so, and the window goes on', async () => {
    await app.click(await byText(app, '.recent', 'huge_app'))
    const file = path.join(huge, 'pubspec.yaml')
    await waitForToast(app, `读取失败 ${file}: pubspec.yaml 过大（${40 * 2 ** 30} 字节），超过读取上限 256 MiB`, 'error')
    await shot(app, 'home-huge-pubspec')
    assert.ok(app.running())
    assert.equal(await app.execute(`return document.querySelector('.project-card')`), null)
  })

  test('opens the project from the recent list', async () => {
    await app.click(await byText(app, '.recent', 'demo_app'))
    await app.waitForText('.project-card')
    assert.match(await app.text('.project-card'), /kotlin_app\s*v1\.0\.0\+1/)
    const card = await app.text('.card.project')
    for (const text of ['Android', 'iOS', 'macOS', 'Windows', 'com.example.kotlin_app', '未配置（release 包会使用 debug 签名）'])
      assert.ok(card.includes(text), `${text} in ${card}`)
    await shot(app, 'home-project')
  })

  test('a folder or a link the system cannot open says so, with the system\'s reason', async () => {
    // The test's home has no application for folders or web links.
    const failure = async (lead, reason) => {
      const t = await waitFor(async () => (await toasts(app)).find(([text]) => text.startsWith(lead)), lead)
      assert.equal(t[1], 'error')
      assert.match(t[0].slice(lead.length), reason)
    }
    await app.click('.project-path')
    await failure('无法打开文件夹: ', /inode\/directory/)
    await navigate(app, 'settings')
    await app.click('.ai-card .key-page')
    await failure('无法打开链接: ', /\S/)
    await navigate(app, 'home')
  })

  test('changes the app name and the version, and shows the files changed', async () => {
    await navigate(app, 'info')
    await waitForPageText(app, '改一次，自动同步到各平台的配置文件')
    await shot(app, 'info')
    await fill(app, await field(app, '应用名称'), 'Kelp Demo')
    await fill(app, await field(app, '版本号 (versionName)'), '2.0.0')
    await app.click(await byText(app, '.view-head button', '保存到项目'))
    // The toast goes after 3 s: on a busy machine, look for it first.
    const [saved] = await waitFor(async () => (await toasts(app)).find(([t, type]) => t.startsWith('已保存，修改了') && type === 'ok'), 'the saved toast')
    await waitForPageText(app, '本次修改')
    const lines = await app.execute(`return [...document.querySelectorAll('.change')].map((e) => e.textContent.trim())`)
    for (const line of ['版本号 → pubspec.yaml', '安卓应用名 → android/app/src/main/AndroidManifest.xml', 'iOS 显示名称 → ios/Runner/Info.plist', 'macOS 应用名 → macos/Runner/Configs/AppInfo.xcconfig'])
      assert.ok(lines.includes(line), `${line} in ${JSON.stringify(lines)}`)
    assert.equal(saved, `已保存，修改了 ${lines.length} 处`)
    const read = (rel) => fs.readFileSync(path.join(project, rel), 'utf8')
    assert.match(read('pubspec.yaml'), /^version: 2\.0\.0\+1$/m)
    assert.match(read('android/app/src/main/AndroidManifest.xml'), /android:label="Kelp Demo"/)
    assert.match(read('macos/Runner/Configs/AppInfo.xcconfig'), /^PRODUCT_NAME = Kelp Demo$/m)
    assert.match(await app.text('.project-card'), /Kelp Demo\s*v2\.0\.0\+1/)
    await shot(app, 'info-saved')
  })

  test('a refused change shows the back end message and keeps the form', async () => {
    await scrollTop(app)
    const version = await field(app, '版本号 (versionName)')
    await fill(app, version, '2.x')
    await app.click(await byText(app, '.view-head button', '保存到项目'))
    await waitFor(async () => (await toasts(app)).some(([t, type]) => t === '版本号格式应为 1.0.0' && type === 'error'), 'the error toast')
    assert.equal(await app.execute(`return document.querySelector(arguments[0]).value`, version), '2.x')
    assert.match(fs.readFileSync(path.join(project, 'pubspec.yaml'), 'utf8'), /^version: 2\.0\.0\+1$/m)
    await app.click(await byText(app, '.view-head button', '还原'))
  })

  test('scans the API addresses and writes a changed one back', async () => {
    await navigate(app, 'api')
    await waitForPageText(app, 'baseUrl')
    await shot(app, 'api')
    const input = await app.execute(`return !!document.querySelector('.entry input')`)
    assert.ok(input)
    await fill(app, await byText(app, '.entry input', ''), 'https://api.example.net/v1')
    await app.click(await byText(app, '.view-head button', '保存到项目'))
    await waitFor(async () => (await toasts(app)).some(([t]) => t === '已写入 1 处接口地址'), 'the saved toast')
    const dart = fs.readFileSync(path.join(project, 'lib/config.dart'), 'utf8')
    assert.match(dart, /baseUrl = 'https:\/\/api\.example\.net\/v1'/)
    assert.match(dart, /privacyUrl = 'https:\/\/test-api\.example\.net\/privacy\.html'/)
    await waitFor(async () => (await app.execute(`return document.querySelector('.entry input').value`)) === 'https://api.example.net/v1', 'the rescan')
    await shot(app, 'api-saved')
  })

  test('keeps presets of the addresses in the preferences file, applies one and removes one', async () => {
    const settingsFile = path.join(app.home, '.local/share/kelpmoor/settings.json')
    const stored = () => JSON.parse(fs.readFileSync(settingsFile, 'utf8')).projectPrefs?.[project]?.endpoints?.presets
    const key = 'lib/config.dart#baseUrl'
    const nameField = () => byText(app, 'input[placeholder="名称，例如：正式环境 / 测试环境"]', '')
    const row = async (name) => app.text(await byText(app, '.preset', name))
    const saved = (name) => waitFor(async () => (await toasts(app)).some(([t, k]) => t === `已保存「${name}」，打包时可以直接选它` && k === 'ok'), `the toast for ${name}`)

    await fill(app, await nameField(), 'production')
    await app.click(await byText(app, '.view button', '把当前地址存为预设'))
    await saved('production')
    assert.deepEqual(stored(), [{ name: 'production', values: { [key]: 'https://api.example.net/v1' } }])
    assert.equal(await app.execute('return document.querySelector(arguments[0]).value', await nameField()), '')
    assert.match(await row('production'), /1 个地址 · 和项目当前一致/)

    // A second one from an edited address, saved with Enter; then edited by
    // saving another address under the same name.
    await fill(app, await byText(app, '.entry input', ''), 'https://staging.example.net/v1')
    await fill(app, await nameField(), 'testing')
    await app.key('Return')
    await saved('testing')
    await fill(app, await byText(app, '.entry input', ''), 'https://test-api.example.net/v1')
    await fill(app, await nameField(), 'testing')
    await app.click(await byText(app, '.view button', '把当前地址存为预设'))
    await waitFor(async () => stored()?.[1]?.values[key] === 'https://test-api.example.net/v1', 'the edited preset')
    assert.deepEqual(stored(), [
      { name: 'production', values: { [key]: 'https://api.example.net/v1' } },
      { name: 'testing', values: { [key]: 'https://test-api.example.net/v1' } },
    ])
    assert.match(await row('testing'), /1 个地址 · 和项目当前有 1 处不同/)
    await shot(app, 'api-presets')

    // Applying the testing preset writes its address into the source.
    await app.click(await byText(app, `${await byText(app, '.preset', 'testing')} button`, '应用到项目'))
    await waitFor(() => /baseUrl = 'https:\/\/test-api\.example\.net\/v1'/.test(fs.readFileSync(path.join(project, 'lib/config.dart'), 'utf8')), 'the applied preset')
    await waitFor(async () => /和项目当前一致/.test(await row('testing')) && /和项目当前有 1 处不同/.test(await row('production')), 'the rows after the rescan')
    assert.equal(await app.execute(`return document.querySelector('.entry input').value`), 'https://test-api.example.net/v1')

    await app.click(`${await byText(app, '.preset', 'production')} button[title="删除"]`)
    await waitFor(() => stored()?.length === 1, 'the shorter list')
    assert.deepEqual(stored(), [{ name: 'testing', values: { [key]: 'https://test-api.example.net/v1' } }])
    assert.equal(await app.execute(`return document.querySelectorAll('.preset').length`), 1)

    // A new start reads the presets from the file.
    await app.stop({ keepHome: true })
    app = await App.start({ home: app.home, env })
    await app.click(await byText(app, '.recent', 'demo_app'))
    await app.waitForText('.project-card')
    await navigate(app, 'api')
    await app.waitForText('.preset')
    assert.deepEqual(await app.execute(`return [...document.querySelectorAll('.preset .bold')].map((e) => e.textContent.trim())`), ['testing'])
    assert.match(await row('testing'), /1 个地址 · 和项目当前一致/)
    await shot(app, 'api-presets-restarted')
  })

  test('shows every view legibly at the minimum window size', async () => {
    await xdotool('windowsize', '--sync', app.window, 980, 640)
    for (const page of ['home', 'info', 'api', 'icons', 'signing', 'build', 'settings']) {
      await navigate(app, page)
      const overflow = await app.execute(`return document.documentElement.scrollWidth > document.documentElement.clientWidth`)
      assert.equal(overflow, false, `${page} is wider than the window`)
      await shot(app, `min-${page}`)
    }
    await xdotool('windowsize', '--sync', app.window, 1180, 780)
    for (const page of ['signing', 'icons', 'settings']) {
      await navigate(app, page)
      await shot(app, page)
    }
  })
})
