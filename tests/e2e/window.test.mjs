// The real window under Xvfb: the page, the bridge, the window's own
// properties and the opener, driven through WebKitWebDriver and xdotool.

import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { promisify } from 'node:util'
import { App, TITLE, makeHome, sleep, waitFor, xdotool } from './lib/app.mjs'
import { FLUTTER, addOpener, pageText, projectHome, showBuildView, waitForToast } from './lib/page.mjs'

const run = promisify(execFile)

const settings = {
  flutterPath: '/opt/flutter-sdk',
  outputDir: '/tmp/打包输出',
  recentProjects: ['/projects/a', '/projects/b', '/projects/c'],
  remote: { host: 'mac-mini.local', user: 'dev', port: 22 },
}

// A home whose stand-in "browser" and "file manager" write what they were
// given to opened.txt.
function openerHome() {
  const home = makeHome({
    '.local/share/kelpmoor/settings.json': JSON.stringify(settings),
    'project/build/app.apk': 'apk',
  })
  addOpener(home)
  return home
}

describe('the window', () => {
  let app
  before(async () => {
    app = await App.start({ home: openerHome() })
  })
  after(() => app?.stop())

  test('shows the settings that get_settings read from the settings file', async () => {
    assert.equal((await app.waitForText('.recent')).trim().startsWith('a'), true)
    assert.equal(await app.execute('return document.querySelectorAll(".recent").length'), 3)
    assert.match(await app.text('.brand'), /Vellacor\s*Flutter 一键打包/)
    await app.execute('document.querySelector(\'[data-page="settings"]\').click()')
    const values = await waitFor(async () => {
      const v = await app.execute('return [...document.querySelectorAll(".view input")].map((i) => i.value)')
      return v.length >= 2 && v
    }, 'the settings view')
    assert.deepEqual(values.slice(0, 2), ['/opt/flutter-sdk', '/tmp/打包输出'])
    await app.screenshot('window-settings')
  })

  test('removes a project from the recent list with its button', async () => {
    await app.execute('document.querySelector(\'[data-page="home"]\').click()')
    await app.waitForText('.recent')
    await app.execute(`[...document.querySelectorAll('.recent')].find((r) => r.textContent.includes('/projects/b')).querySelector('button').id = 'remove-b'`)
    await app.click('#remove-b')
    await waitFor(async () => (await app.execute('return document.querySelectorAll(".recent").length')) === 2, 'the shorter list')
    const file = path.join(app.home, '.local/share/kelpmoor/settings.json')
    assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')).recentProjects, ['/projects/a', '/projects/c'])
  })

  test('has its title, size, minimum size and icon', async () => {
    const { stdout: info } = await run('xwininfo', ['-id', String(app.window)])
    assert.ok(info.includes(`"${TITLE}"`), info)
    assert.match(info, /Width: 1180\b/)
    assert.match(info, /Height: 780\b/)
    const { stdout: props } = await run('xprop', ['-id', String(app.window), 'WM_NORMAL_HINTS', '_NET_WM_ICON', '_NET_WM_NAME'])
    assert.match(props, /program specified minimum size: 980 by 640/)
    assert.doesNotMatch(props, /maximum size/) // resizable
    assert.match(props, /Icon \(32 x 32\)/)
  })

  test('rejects an unknown command with the dispatcher message', async () => {
    assert.deepEqual(await app.call('no_such_command'), { error: 'Command no_such_command not found' })
    assert.deepEqual(await app.call('shell:no_such'), { error: 'Command shell:no_such not found' })
  })

  test('answers a command with its JSON result', async () => {
    const { value } = await app.call('get_settings')
    assert.equal(value.flutterPath, '/opt/flutter-sdk')
    assert.deepEqual(value.recentProjects, ['/projects/a', '/projects/c'])
  })

  test('opens only http, https, mailto and tel links', async () => {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://example.com/', 'not a url']) {
      const { error } = await app.call('shell:open_url', { url })
      assert.ok(error?.includes(url), `${url}: ${error}`)
    }
    assert.deepEqual(await app.call('shell:open_url', { url: 'https://example.com/a?b=1' }), { value: null })
    assert.deepEqual(await app.call('shell:open_url', { url: 'mailto:dev@example.com' }), { value: null })
    const opened = path.join(app.home, 'opened.txt')
    await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').split('\n').length > 2, 'the handler')
    assert.deepEqual(fs.readFileSync(opened, 'utf8').trim().split('\n').sort(), [
      'https://example.com/a?b=1',
      'mailto:dev@example.com',
    ])
  })

  test('opens a folder, and reveals a file by opening its folder when no file manager answers', async () => {
    const opened = path.join(app.home, 'opened.txt')
    fs.rmSync(opened, { force: true })
    const project = path.join(app.home, 'project')
    assert.deepEqual(await app.call('shell:open_path', { path: project }), { value: null })
    assert.deepEqual(await app.call('shell:reveal', { path: path.join(project, 'build/app.apk') }), { value: null })
    await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').split('\n').length > 2, 'the handler')
    const lines = fs.readFileSync(opened, 'utf8').trim().split('\n')
    assert.deepEqual(lines.map((l) => l.replace(/^file:\/\//, '')), [project, path.join(project, 'build')])
  })

  test('takes real clicks and typing', async () => {
    await app.execute(`
      const input = document.createElement('input')
      input.id = 'probe'
      input.style = 'position:fixed;left:600px;top:400px;width:300px;height:32px'
      document.body.append(input)`)
    await app.click('#probe')
    await waitFor(() => app.execute('return document.activeElement?.id === "probe"'), 'the focus')
    await app.type('flutter build apk')
    await waitFor(() => app.execute('return document.querySelector("#probe").value === "flutter build apk"'), 'the typed text')
    await app.screenshot('window-typing')
  })
})

describe('navigation', () => {
  test('stays on the embedded page and opens no second window', async () => {
    const app = await App.start()
    try {
      // A link with a target, clicked for real, and a navigation by script.
      await app.execute(`
        const a = document.createElement('a')
        a.id = 'away'
        a.href = 'https://example.com/other'
        a.target = '_blank'
        a.textContent = '外部链接'
        a.style = 'position:fixed;left:500px;top:500px;font-size:24px'
        document.body.append(a)`)
      await app.click('#away')
      await app.execute(`location.href = 'https://example.com/'`)
      await sleep(1000)
      assert.equal(await app.execute('return location.href'), 'kelpmoor://app/index.html')
      assert.equal(await app.execute('return !!window.__kelpmoor'), true)
      const windows = await xdotool('search', '--all', '--onlyvisible', '--pid', app.pid, '--name', '.*')
      assert.deepEqual(windows.split('\n').map(Number), [app.window])
    } finally {
      await app.stop()
    }
  })
})

// Kills the page's web process as a crash or the kernel's OOM killer would,
// and follows the page that comes after it with a new session.
async function killPage(app) {
  const before = app.webProcesses()
  assert.equal(before.length, 1, `web processes ${before}`)
  process.kill(before[0], 'SIGKILL')
  await waitFor(() => {
    const now = app.webProcesses()
    return now.length === 1 && now[0] !== before[0]
  }, 'a new web process')
  await app.reattach()
  await waitFor(() => app.execute('return document.readyState === "complete" && !!window.__kelpmoor'), 'the new page')
}

const reloadLine = 'kelpmoor: page: the web process crashed; the page is loaded again'

describe('a web process that ends', () => {
  test('the page comes back with the settings and answers a click', async () => {
    const app = await App.start({ home: makeHome({ '.local/share/kelpmoor/settings.json': JSON.stringify(settings) }), attached: true })
    try {
      const recent = () => app.execute('return document.querySelectorAll(".recent").length')
      await waitFor(async () => (await recent()) === 3, 'the recent list')
      await killPage(app)
      // Mounted, subscribed and the settings loaded, as at start.
      await waitFor(async () => (await recent()) === 3, 'the recent list of the new page')
      assert.match(await pageText(app), /选择 Flutter 项目[\s\S]*最近打开/)
      await app.execute(`[...document.querySelectorAll('.recent')].find((r) => r.textContent.includes('/projects/b')).querySelector('button').id = 'remove-b'`)
      await app.click('#remove-b')
      await waitFor(async () => (await recent()) === 2, 'the shorter list')
      const file = path.join(app.home, '.local/share/kelpmoor/settings.json')
      assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')).recentProjects, ['/projects/a', '/projects/c'])
      assert.equal(app.log.join('').split('\n').filter((l) => l.startsWith('kelpmoor: page: ')).join('\n'), reloadLine)
      await app.screenshot('window-page-back')
    } finally {
      await app.stop()
    }
  })

  test('a build goes on, and its later lines and its end reach the new page', async () => {
    // A flutter whose build prints a numbered line every 100 ms until it is stopped.
    const fixture = projectHome()
    const flutter = path.join(fixture.home, 'ticking/flutter')
    fs.mkdirSync(path.dirname(flutter))
    fs.writeFileSync(
      flutter,
      `#!/usr/bin/env bash\nif [[ \${1:-} == build ]]; then\n  for ((i = 1; ; i++)); do echo "tick $i"; sleep 0.1; done\nfi\nexec ${JSON.stringify(FLUTTER)} "$@"\n`,
      { mode: 0o755 },
    )
    const file = path.join(fixture.home, '.local/share/kelpmoor/settings.json')
    fs.writeFileSync(file, JSON.stringify({ ...JSON.parse(fs.readFileSync(file, 'utf8')), flutterPath: flutter }))
    const app = await App.start({ home: fixture.home, env: fixture.env, attached: true })
    const ticks = (lines) => lines.map((l) => /^tick (\d+)$/.exec(l)?.[1]).filter(Boolean).map(Number)
    try {
      await showBuildView(app)
      await app.click('[data-target="apk"]')
      await waitFor(async () => (await app.text('.start'))?.trim() === '开始打包（1）', 'the start button')
      await app.click('.start')
      const shown = await waitFor(async () => {
        const t = ticks(await app.execute(`return [...document.querySelectorAll('.log-line')].map((l) => l.textContent)`))
        return t.length >= 3 && t
      }, 'the build log')
      await killPage(app)
      await app.record('build:log')
      const later = await waitFor(async () => {
        const t = ticks((await app.recorded('build:log')).map((e) => e.line))
        return t.at(-1) > shown.at(-1) + 2 && t
      }, 'build lines in the new page')
      // Each line once, in order.
      assert.deepEqual(later, later.map((_, i) => later[0] + i))
      // The page's own call, as its stop button makes it.
      assert.equal(await app.execute(`return window.__kelpmoor.invoke('cancel_build')`), null)
      await waitForToast(app, '打包已取消', 'info')
    } finally {
      await app.stop()
    }
  })
})

describe('closing', () => {
  test('closing the window ends the app', async () => {
    const app = await App.start()
    try {
      await app.waitForText('.sidebar nav')
      await app.session.closeWindow().catch(() => {})
      await waitFor(() => !app.running(), 'the app to end', 15000)
      await sleep(500)
      assert.doesNotMatch(app.log.join(''), /CRITICAL|AddressSanitizer|runtime error/)
    } finally {
      await app.stop()
    }
  })
})
