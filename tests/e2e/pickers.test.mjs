// The views' file and folder pickers on the real display: a project folder,
// a keystore made by the real keytool and a logo picture, each chosen in the
// real GTK dialog by typing its path with real keys, followed to what the
// view shows.

import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { App, SLOW, waitFor } from './lib/app.mjs'
import { fingerprints, keystore, sha1 } from './lib/keystores.mjs'
import { byText, field, fill, navigate, pageText, projectHome, shot, toasts, waitForPageText, writePng } from './lib/page.mjs'

const hasToast = (app, text, type) => async () => (await toasts(app)).some(([t, k]) => t === text && k === type)

describe('the pickers of the views', () => {
  let app
  let project
  let home
  before(async () => {
    const fixture = projectHome({ recentProjects: [] })
    project = fixture.project
    home = fixture.home
    app = await App.start({ home, env: fixture.env })
  })
  after(() => app?.stop())

  test('the home view opens the project folder chosen in the folder dialog', async () => {
    await waitForPageText(app, '还没有打开过项目')
    await app.click(await byText(app, '.chooser', '点击选择项目目录'))
    await app.choosePath(project)
    await app.waitForText('.project-card', 15000)
    assert.match(await app.text('.project-card'), /kotlin_app\s*v1\.0\.0\+1/)
    assert.match(await app.text('.chooser'), /切换项目/)
    await waitFor(async () => (await app.text('.recent.current'))?.includes(project), 'the recent entry')
    const settings = JSON.parse(fs.readFileSync(path.join(home, '.local/share/kelpmoor/settings.json'), 'utf8'))
    assert.deepEqual(settings.recentProjects, [project])
    await shot(app, 'pickers-project-opened')
  })

  test('the signing view reads a keystore chosen in the file dialog and applies it', async () => {
    const store = path.join(home, 'keys', 'release.p12')
    await keystore(store, 'store-secret', ['first', 'second'])
    await navigate(app, 'signing')
    await waitForPageText(app, '项目还没有配置 release 签名')
    await app.click('[data-tab="import"]')
    await app.click(await byText(app, '.view button', '选择'))
    await app.choosePath(store)
    await waitFor(async () => (await app.execute(`return document.querySelector(arguments[0]).value`, await field(app, '签名文件'))) === store, 'the chosen file')

    await fill(app, await field(app, '密钥库密码 (storePassword)'), 'not-the-secret')
    await app.click(await byText(app, '.view button', '读取签名信息'))
    await waitFor(hasToast(app, '密钥库密码错误', 'error'), 'the wrong password toast', SLOW)
    assert.equal(await fingerprints(app, '.view .separated'), null)
    await shot(app, 'pickers-keystore-wrong-password')

    await fill(app, await field(app, '密钥库密码 (storePassword)'), 'store-secret')
    await app.click(await byText(app, '.view button', '读取签名信息'))
    const rows = await waitFor(() => fingerprints(app, '.view .separated'), 'the fingerprints', SLOW)
    const aliases = await app.execute(`return [...document.querySelectorAll('.view select.mono option')].map((o) => o.value)`)
    assert.deepEqual(aliases.toSorted(), ['first', 'second'])
    const alias = rows['别名']
    assert.ok(aliases.includes(alias), alias)
    assert.equal(await app.execute(`return document.querySelector('.view select.mono').value`), alias)
    assert.equal(rows.SHA1, await sha1(store, 'store-secret', alias))
    assert.match(rows['证书信息'], new RegExp(`CN=${alias}, O=Kelp`))
    assert.match(rows.MD5, /^([0-9A-F]{2}:){15}[0-9A-F]{2}$/)
    assert.match(rows['有效期'], / ~ /)
    await shot(app, 'pickers-keystore-read')

    await app.click(await byText(app, '.view button', '应用到项目'))
    await waitFor(hasToast(app, '已配置到项目', 'ok'), 'the applied toast', SLOW)
    const props = fs.readFileSync(path.join(project, 'android/key.properties'), 'utf8')
    assert.equal(props, `storePassword=store-secret\nkeyPassword=store-secret\nkeyAlias=${alias}\nstoreFile=${store}\n`)
    await waitFor(async () => (await app.text('.status .tag')) === '已配置', 'the configured tag')
    const current = await waitFor(() => fingerprints(app, '.status'), 'the current keystore')
    assert.equal(current.SHA1, rows.SHA1)
    await shot(app, 'pickers-keystore-applied')
  })

  test('the icons view takes a picture chosen in the file dialog', async () => {
    const logo = path.join(home, 'pictures', 'wide logo.png')
    writePng(logo, 1024, 768)
    await navigate(app, 'icons')
    await waitForPageText(app, '选择或拖入 Logo')
    await app.click('.pick')
    await app.choosePath(logo)
    await waitFor(async () => (await app.text('.size'))?.includes('1024 × 768'), 'the size tag', 15000)
    assert.match(await app.text('.size'), /1024 × 768\s*非正方形，会自动居中补齐/)
    assert.equal(await app.execute(`return document.querySelector('.size .tag').classList.contains('warn')`), true)
    assert.equal(await app.execute('return document.querySelectorAll(".preview").length'), 4)
    assert.match(await app.execute(`return document.querySelector('.pick img').src`), /^data:image\/png;base64,/)
    assert.equal(await app.execute(`return document.querySelector('.view-head button').disabled`), false)
    assert.ok(!(await pageText(app)).includes('选择或拖入 Logo'))
    await shot(app, 'pickers-icons-picture')
  })
})
