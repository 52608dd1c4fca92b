// The signing and icons views against the real back end: a keystore made by
// the real keytool and applied to the project (also to one whose build file
// loads android/app/key.properties), and a logo dropped from a real GTK drag
// source turned into the project's icon sets.

import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { App, dragUntil, SLOW, waitFor, windowOf, xdotool } from './lib/app.mjs'
import { fingerprints, keystore, sha1 } from './lib/keystores.mjs'
import { ROOT, addOpener, byText, field, fill, navigate, pageText, projectHome, shot, toasts, waitForPageText } from './lib/page.mjs'

const hasToast = (app, text, type) => async () => (await toasts(app)).some(([t, k]) => t === text && k === type)

describe('the signing and icons views', () => {
  let app
  let project
  let home
  let opened
  before(async () => {
    const fixture = projectHome()
    project = fixture.project
    home = fixture.home
    opened = addOpener(home)
    app = await App.start({ home, env: fixture.env })
    await waitForPageText(app, '最近打开')
    await app.click(await byText(app, '.recent', 'demo_app'))
    await app.waitForText('.project-card')
  })
  after(() => app?.stop())

  test('generates a keystore with keytool and applies it to the project', async () => {
    await navigate(app, 'signing')
    await waitForPageText(app, '项目还没有配置 release 签名')
    await shot(app, 'signing-unsigned')
    await fill(app, await field(app, '密码'), 'kelp-secret')
    await fill(app, await field(app, '确认密码'), 'kelp-secret')
    await fill(app, await field(app, '名字 / 域名 (CN)'), 'Kelp Demo')
    await app.click(await byText(app, '.view button', '生成签名'))
    await waitFor(hasToast(app, '已配置到项目，release 包将使用这个签名', 'ok'), 'the applied toast', SLOW)
    const props = fs.readFileSync(path.join(project, 'android/key.properties'), 'utf8')
    assert.equal(props, 'storePassword=kelp-secret\nkeyPassword=kelp-secret\nkeyAlias=upload\nstoreFile=kotlin_app.jks\n')
    assert.ok(fs.statSync(path.join(project, 'android/app/kotlin_app.jks')).size > 0)
    await waitFor(async () => (await app.text('.status .tag')) === '已配置', 'the configured tag')
    const status = await app.text('.status')
    assert.match(status, /SHA1\s*([0-9A-F]{2}:){19}[0-9A-F]{2}/)
    assert.match(status, /CN=Kelp Demo/)
    assert.ok(!(await pageText(app)).includes('读取签名失败'))
    await shot(app, 'signing-applied')
    // The keystore's folder opens in the file manager.
    await app.click(await byText(app, '.view button', '打开所在文件夹'))
    await waitFor(() => opened().length === 1, 'the keystore\'s folder opened')
    assert.deepEqual(opened(), [path.join(project, 'android/app')])
  })

  test('a second generation into the same file is refused', async () => {
    await app.click(await byText(app, '.view button', '生成签名'))
    const refusal = `文件已存在，为防止覆盖已有签名，请换一个文件名: ${path.join(project, 'android/app/kotlin_app.jks')}`
    await waitFor(hasToast(app, refusal, 'error'), 'the refusal', SLOW)
  })

  test('takes a dropped logo and writes the icon sets', async () => {
    await navigate(app, 'icons')
    await waitForPageText(app, '选择或拖入 Logo')
    const logo = path.join(home, 'logo.png')
    fs.copyFileSync(path.join(ROOT, 'icons/icon.png'), logo)
    const source = spawn(process.env.KELPMOOR_DRAG_SOURCE, [logo], { stdio: 'ignore' })
    try {
      await xdotool('windowmove', '--sync', app.window, 300, 100)
      await xdotool('windowmove', '--sync', await windowOf(source.pid), 0, 0)
      await dragUntil({ x: 100, y: 100 }, { x: 800, y: 450 }, async () => (await app.text('.size')).includes('512 × 512'),
        'the size tag')
    } finally {
      source.kill()
    }
    assert.match(await app.text('.size'), /512 × 512\s*尺寸偏小，大图标可能模糊/)
    assert.equal(await app.execute('return document.querySelectorAll(".preview").length'), 4)
    await shot(app, 'icons-picture')
    // A background typed as no colour: the pictures use white, and so does
    // the adaptive icon's colour resource.
    await fill(app, '.view .field input.mono', 'zzz')
    await app.click(await byText(app, '.view .switch', 'Android 自适应图标'))
    await app.click(await byText(app, '.view-head button', '生成并替换'))
    await waitFor(hasToast(app, '图标已生成并写入项目', 'ok'), 'the generated toast', SLOW)
    const lines = await app.execute(`return [...document.querySelectorAll('.result')].map((e) => e.textContent.trim())`)
    assert.equal(lines[0], '⚠️ 原图仅 512x512，建议使用 1024x1024 以上的图片')
    assert.ok(lines.includes('Android: 已生成 5 种密度图标 + 自适应图标(API 26+)'), JSON.stringify(lines))
    const res = path.join(project, 'android/app/src/main/res')
    assert.ok(fs.existsSync(path.join(res, 'mipmap-xxxhdpi/ic_launcher.png')))
    assert.match(fs.readFileSync(path.join(res, 'values/ic_launcher_background.xml'), 'utf8'),
      /<color name="ic_launcher_background">#FFFFFF<\/color>/)
    const cardIcon = () => app.execute(`return document.querySelector('.project-card img')?.src ?? ''`)
    const file = path.join(project, 'ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png')
    const icon = `data:image/png;base64,${fs.readFileSync(file).toString('base64')}`
    await waitFor(async () => (await cardIcon()) === icon, 'the new project icon')
    await shot(app, 'icons-generated')

    // Opened again, the project comes with the icon the page already holds
    // (long enough to be sent only once): the card shows the new version
    // and still the same picture.
    assert.ok(icon.length >= 64 << 10, `an icon of ${icon.length} characters`)
    const pubspec = path.join(project, 'pubspec.yaml')
    fs.writeFileSync(pubspec, fs.readFileSync(pubspec, 'utf8').replace(/^version: .*$/m, 'version: 9.9.9+9'))
    await navigate(app, 'home')
    await app.click(await byText(app, '.recent', 'demo_app'))
    await waitFor(async () => /v9\.9\.9\+9/.test(await app.text('.project-card')), 'the reopened project')
    assert.equal(await cardIcon(), icon)
  })

  test('refuses icon sets whose folder a link leads out of the project, and writes nothing', async () => {
    // The macOS icon folder as a clone may bring it: a link to a folder elsewhere.
    const catalogue = path.join(project, 'macos/Runner/Assets.xcassets/AppIcon.appiconset')
    const elsewhere = path.join(home, 'elsewhere')
    fs.mkdirSync(path.join(elsewhere, 'AppIcon.appiconset'), { recursive: true })
    fs.writeFileSync(path.join(elsewhere, 'AppIcon.appiconset/unrelated.png'), 'keep me\n')
    fs.rmSync(catalogue, { recursive: true, force: true })
    fs.symlinkSync(path.join(elsewhere, 'AppIcon.appiconset'), catalogue)
    const inProject = tree(project)
    const outside = tree(elsewhere)
    await navigate(app, 'icons')
    await app.click(await byText(app, '.view-head button', '生成并替换'))
    const refusal = `保存失败 ${path.join(catalogue, 'app_icon_16.png')}: 链接指向项目文件夹之外`
    await waitFor(hasToast(app, refusal, 'error'), 'the refusal', SLOW)
    await shot(app, 'icons-refused')
    assert.deepEqual(tree(project), inProject)
    assert.deepEqual(tree(elsewhere), outside)
  })
})

// Every entry below `dir`, links not followed: its bytes or link target and
// its modification time.
function tree(dir) {
  const out = {}
  for (const name of fs.readdirSync(dir, { recursive: true })) {
    const file = path.join(dir, name)
    const st = fs.lstatSync(file)
    const body = st.isSymbolicLink() ? `-> ${fs.readlinkSync(file)}` : st.isFile() ? fs.readFileSync(file, 'base64') : ''
    out[name] = `${st.mode} ${st.mtimeMs} ${body}`
  }
  return out
}

// A real app's layout: the build file, set up long ago, loads
// android/app/key.properties, and the key file lives there.
describe('the signing view of a project whose build file loads app/key.properties', () => {
  let app
  let project
  before(async () => {
    const fixture = projectHome()
    project = fixture.project
    fs.rmSync(path.join(project, 'android/app/build.gradle.kts'))
    const gradle = fs.readFileSync(path.join(ROOT, 'tests/fixtures/expected/groovy_signing/android/app/build.gradle'), 'utf8')
    fs.writeFileSync(
      path.join(project, 'android/app/build.gradle'),
      gradle.replace("rootProject.file('key.properties')", 'rootProject.file("app/key.properties")'),
    )
    await keystore(path.join(project, 'android/app/old.p12'), 'old-secret', ['release'])
    fs.writeFileSync(
      path.join(project, 'android/app/key.properties'),
      'storePassword=old-secret\nkeyPassword=old-secret\nkeyAlias=release\nstoreFile=old.p12\n',
    )
    app = await App.start({ home: fixture.home, env: fixture.env })
    await waitForPageText(app, '最近打开')
    await app.click(await byText(app, '.recent', 'demo_app'))
    await app.waitForText('.project-card')
  })
  after(() => app?.stop())

  test('shows the key it signs with and applies a new one into that file', async () => {
    assert.match(await app.text('.facts'), /已配置 · release/)
    await navigate(app, 'signing')
    await waitFor(async () => (await app.text('.status .tag')) === '已配置', 'the configured tag')
    const old = await sha1(path.join(project, 'android/app/old.p12'), 'old-secret', 'release')
    const shown = await waitFor(() => fingerprints(app, '.status'), 'the current keystore', SLOW)
    assert.equal(shown.SHA1, old)
    assert.equal(shown['别名'], 'release')
    const text = await pageText(app)
    assert.ok(!text.includes('项目还没有配置 release 签名'), text)
    assert.ok(!text.includes('build.gradle 还没用上它'), text)
    await shot(app, 'signing-app-folder-key')

    await fill(app, await field(app, '密码'), 'kelp-secret')
    await fill(app, await field(app, '确认密码'), 'kelp-secret')
    await app.click(await byText(app, '.view button', '生成签名'))
    await waitFor(hasToast(app, '已配置到项目，release 包将使用这个签名', 'ok'), 'the applied toast', SLOW)
    const lines = await app.execute(`return [...document.querySelectorAll('.result')].map((e) => e.textContent.trim())`)
    assert.deepEqual(lines, ['已写入 android/app/key.properties', 'android/app/build.gradle 已包含签名配置，无需修改', '已将签名文件加入 android/.gitignore，避免泄露'])
    assert.equal(
      fs.readFileSync(path.join(project, 'android/app/key.properties'), 'utf8'),
      'storePassword=kelp-secret\nkeyPassword=kelp-secret\nkeyAlias=upload\nstoreFile=kotlin_app.jks\n',
    )
    assert.ok(!fs.existsSync(path.join(project, 'android/key.properties')))
    const now = await sha1(path.join(project, 'android/app/kotlin_app.jks'), 'kelp-secret', 'upload')
    await waitFor(async () => (await fingerprints(app, '.status'))?.SHA1 === now, 'the new key\'s fingerprints')
    assert.equal(await app.text('.status .tag'), '已配置')
    await app.execute(`document.querySelector('.results').scrollIntoView({ block: 'center' })`)
    await shot(app, 'signing-app-folder-key-applied')
  })
})
