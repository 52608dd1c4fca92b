// The settings view with real clicks and keys: 保存 writes the settings file,
// the AI card's 测试连接 reaches a local chat server, and the remote-Mac card's
// three buttons reach ssh-keygen and a real sshd on 127.0.0.1. The view hands
// the back end its reactive working copies (the recent list, the project
// preferences): every one of these calls must answer.

import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { App, makeHome, SLOW, waitFor } from './lib/app.mjs'
import { addOpener, byText, field, fill, navigate, shot, toasts, waitForPageText } from './lib/page.mjs'
import { sshClient, startChat, startKeyring, startMac } from './lib/services.mjs'

const hasToast = (app, text, type) => async () => (await toasts(app)).some(([t, k]) => t === text && k === type)

describe('the settings view', () => {
  let app, home, settingsFile, opened, stopKeyring, mac, chat

  before(async () => {
    stopKeyring = await startKeyring()
    chat = await startChat('连接成功')
    home = makeHome({
      '.local/share/kelpmoor/settings.json': JSON.stringify({
        recentProjects: ['/projects/a', '/projects/b'],
        projectPrefs: { '/projects/a': { targets: ['apk'], clean: true } },
      }),
    })
    settingsFile = path.join(home, '.local/share/kelpmoor/settings.json')
    opened = addOpener(home)
    mac = await startMac(path.join(home, 'sshd'), path.join(home, 'mac'))
    app = await App.start({ home, env: sshClient(home) })
    await navigate(app, 'settings')
    await waitForPageText(app, '一般不用改，自动检测不到时再手动指定')
  })
  after(async () => {
    await app?.stop()
    await mac?.stop()
    await chat?.stop()
    await stopKeyring?.()
  })

  test('保存 writes the settings file and says so', async () => {
    await fill(app, await field(app, '默认输出目录'), '/tmp/kelp-output')
    await app.click(await byText(app, '.view-head button', '保存'))
    await waitFor(hasToast(app, '设置已保存', 'ok'), 'the saved toast')
    const saved = JSON.parse(fs.readFileSync(settingsFile, 'utf8'))
    assert.equal(saved.outputDir, '/tmp/kelp-output')
    assert.deepEqual(saved.recentProjects, ['/projects/a', '/projects/b'])
    assert.deepEqual(saved.projectPrefs, { '/projects/a': { clean: true, targets: ['apk'] } })
    assert.equal(await app.execute(`return document.querySelector('.view-head .btn.primary').disabled`), false)
    await shot(app, 'settings-saved')
  })

  test('the AI card opens its service\'s key page in the browser', async () => {
    assert.equal((await app.text('.ai-card .key-page'))?.trim(), '去 DeepSeek 申请 →')
    await app.click('.ai-card .key-page')
    await waitFor(() => opened().length === 1, 'the key page opened')
    assert.deepEqual(opened(), ['https://platform.deepseek.com/api_keys'])
  })

  test('测试连接 on the AI card reaches the chat server and shows its answer', async () => {
    await fill(app, await field(app, 'API Key'), 'sk-e2e-0123456789')
    await fill(app, await field(app, '接口地址'), chat.base)
    await fill(app, await field(app, '模型'), 'e2e-model')
    await app.click('.ai-card .btn.test')
    await waitFor(hasToast(app, 'e2e-model：连接成功', 'ok'), 'the connection toast', SLOW)
    assert.equal(chat.requests.length, 1)
    const [request] = chat.requests
    assert.equal(request.url, '/v1/chat/completions')
    assert.equal(request.auth, 'Bearer sk-e2e-0123456789')
    assert.equal(request.body.model, 'e2e-model')
    // The card saved first: the address is in the file, the key in the credential store, not in the file.
    const saved = JSON.parse(fs.readFileSync(settingsFile, 'utf8'))
    assert.equal(saved.ai.baseUrl, chat.base)
    assert.ok(!fs.readFileSync(settingsFile, 'utf8').includes('sk-e2e-0123456789'))
    assert.equal(await app.execute(`return document.querySelector('.ai-card .btn.test').disabled`), false)
    await shot(app, 'settings-ai-tested')
  })

  test('复制本机公钥 makes the key pair and shows the public key', async () => {
    await app.click('.remote-card .copy-key')
    await waitFor(async () => (await app.text('.remote-card .public-key')) !== null, 'the public key')
    const pub = fs.readFileSync(path.join(home, '.ssh/id_ed25519.pub'), 'utf8').trim()
    assert.match(pub, /^ssh-ed25519 \S+ vellacor-builder$/)
    assert.equal((await app.text('.remote-card .public-key')).trim(), pub)
  })

  test('配置免密登录 opens the key installation in a terminal, which installs the key over ssh', async () => {
    // The stand-in terminal has no keyboard for the password: the Mac takes
    // the key once here, as the user's password would let it.
    fs.writeFileSync(mac.authorizedKeys, fs.readFileSync(path.join(home, '.ssh/id_ed25519.pub')))
    await fill(app, '.remote-card input.host', '127.0.0.1')
    await fill(app, '.remote-card input.user', os.userInfo().username)
    await fill(app, '.remote-card input.port', String(mac.port))
    await app.click('.remote-card .authorize')
    await waitFor(hasToast(app, '已打开终端窗口，在里面输入一次 Mac 的登录密码', 'info'), 'the opened toast', SLOW)
    const log = path.join(home, 'terminal.log')
    await waitFor(() => fs.existsSync(log) && /配置(完成|失败)/.test(fs.readFileSync(log, 'utf8')), 'the script', SLOW)
    assert.match(fs.readFileSync(log, 'utf8'), /配置完成/)
  })

  test('测试连接 on the remote card logs in and shows the Mac\'s tools', async () => {
    await app.click('.remote-card .check')
    await waitFor(hasToast(app, '连接成功', 'ok'), 'the connected toast', SLOW)
    assert.match(await app.text('.remote-card .result'), /macOS\s*14\.6\.1/)
    assert.match(await app.text('.remote-card .result'), /Xcode 15\.4/)
    const saved = JSON.parse(fs.readFileSync(settingsFile, 'utf8'))
    assert.deepEqual(saved.remote, { host: '127.0.0.1', user: os.userInfo().username, port: mac.port })
    await shot(app, 'settings-remote-checked')
  })
})
