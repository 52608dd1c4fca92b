// Starts the real app under WebKitWebDriver with a fixture HOME and drives
// it: page scripts through WebDriver, real clicks and keys through xdotool
// at the element's place on the screen, screenshots into the build folder.
// Runs inside tests/e2e/display-session (DISPLAY and a D-Bus session set).

import { execFile, spawn } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'
import { newSession } from './webdriver.mjs'

const run = promisify(execFile)

export const APP = process.env.KELPMOOR_BIN
export const SCREENSHOTS = process.env.KELPMOOR_SCREENSHOTS ?? path.join(os.tmpdir(), 'kelpmoor-e2e-screenshots')
export const TITLE = 'Vellacor · Flutter 一键打包'

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** What a step that runs a JVM (keytool), a build or a diagnosis may take on a loaded two-core machine. */
export const SLOW = 180000

/** Polls `probe` until it returns a truthy value; throws `what` on time-out. */
export async function waitFor(probe, what, timeout = 30000) {
  const end = Date.now() + timeout
  let last
  for (;;) {
    try {
      const v = await probe()
      if (v) return v
    } catch (e) {
      last = e
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`)
    await sleep(100)
  }
}

/** A port on 127.0.0.1 that nothing listens on (at the time of asking). */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

/** The first visible window of process `pid`. */
export async function windowOf(pid) {
  const id = await waitFor(async () => (await xdotool('search', '--all', '--onlyvisible', '--pid', pid, '--name', '.*')).split('\n')[0], `a window of ${pid}`)
  return Number(id)
}

/** A real drag with the left button from one screen point to another. */
export async function drag(from, to) {
  await xdotool('mousemove', '--sync', from.x, from.y)
  await xdotool('mousedown', 1)
  const steps = 12
  for (let i = 1; i <= steps; ++i) {
    await xdotool('mousemove', Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps))
    await sleep(40)
  }
  await sleep(200)
  await xdotool('mouseup', 1)
}

/**
 * Drags from one point to another until `landed()` holds, the drag repeated
 * when it does not: on a busy machine the drag source may see the button go
 * up before it has begun its drag, and then nothing is dropped anywhere.
 */
export async function dragUntil(from, to, landed, what, tries = 4) {
  for (let i = 1; ; ++i) {
    await drag(from, to)
    try {
      return await waitFor(landed, what, 15000)
    } catch (e) {
      if (i === tries) throw e
    }
  }
}

/** Runs xdotool with the arguments; its standard output, trimmed. */
export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args.map(String))
  return stdout.trim()
}

// The children of every thread of the process.
function childrenOf(pid) {
  let tasks
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`)
  } catch {
    return []
  }
  return tasks.flatMap((task) => {
    try {
      return fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number)
    } catch {
      return [] // the thread ended meanwhile
    }
  })
}

function descendants(pid) {
  return childrenOf(pid).flatMap((child) => [child, ...descendants(child)])
}

function commandOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return ''
  }
}

// Running, and not a zombie that its parent has yet to reap.
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'))
  } catch {
    return false
  }
}

/**
 * A fresh fixture home: `files` maps paths relative to it to their text.
 * XDG_DATA_HOME is home/.local/share, so the settings file is at
 * '.local/share/kelpmoor/settings.json'.
 */
export function makeHome(files = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kelpmoor-e2e-'))
  for (const [rel, text] of Object.entries(files)) {
    const p = path.join(home, rel)
    fs.mkdirSync(path.dirname(p), { recursive: true })
    fs.writeFileSync(p, text, { mode: rel.endsWith('.sh') ? 0o755 : 0o644 })
  }
  return home
}

export class App {
  /**
   * Starts the app. `home`: a folder from makeHome (a fresh one by
   * default); `env`: more environment variables for the app; `binary`: the
   * app to start (KELPMOOR_BIN by default). With `attached` the test starts
   * the app itself and the driver attaches to it, so that `reattach` can
   * follow a page whose web process died (the driver ends the session of a
   * page that crashed, and launches a new app for a new session of its own).
   */
  static async start({ home = makeHome(), env = {}, binary = APP, attached = false } = {}) {
    const port = await freePort()
    const appEnv = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      // The web view's helper processes outlive the app for a moment; without
      // a shader cache they leave nothing behind in the home.
      MESA_SHADER_CACHE_DISABLE: 'true',
      ...env,
    }
    const log = []
    const driverArgs = [`--port=${port}`, '--host=127.0.0.1']
    let own
    if (attached) {
      const inspector = `127.0.0.1:${await freePort()}`
      own = spawn(binary, ['--automation'], {
        env: { ...appEnv, WEBKIT_INSPECTOR_SERVER: inspector },
        stdio: ['ignore', 'ignore', 'pipe'],
      })
      own.stderr.on('data', (d) => log.push(d.toString()))
      driverArgs.push(`--target=${inspector}`)
    }
    const driver = spawn('WebKitWebDriver', driverArgs, { env: appEnv, stdio: ['ignore', 'ignore', 'pipe'] })
    driver.stderr.on('data', (d) => log.push(d.toString()))
    const app = new App(home, driver, log)
    app.base = `http://127.0.0.1:${port}`
    app.own = own
    try {
      await waitFor(async () => (await fetch(`${app.base}/status`)).ok, 'WebKitWebDriver', 10000)
      if (own) {
        app.pid = own.pid
        await app.reattach()
      } else {
        app.session = await newSession(app.base, {
          'webkitgtk:browserOptions': { binary, args: ['--automation'] },
        })
        app.pid = await waitFor(() => childrenOf(driver.pid)[0], 'the app process')
      }
      app.window = await windowOf(app.pid)
      await waitFor(() => app.session.execute('return document.readyState === "complete" && !!window.__kelpmoor'), 'the page')
    } catch (e) {
      await app.stop()
      throw new Error(`${e.message}\n${log.join('')}`)
    }
    return app
  }

  /**
   * A new session on an app started `attached`, in place of one whose page
   * crashed (which the driver holds until it is told).
   */
  async reattach() {
    await this.session?.end()
    // The app's inspector server may not listen yet.
    this.session = await waitFor(() => newSession(this.base, {}), 'a session on the app', 15000)
  }

  constructor(home, driver, log) {
    this.home = home
    this.driver = driver
    this.log = log
  }

  /** Runs a script (a function body) in the page. */
  execute(script, ...args) {
    return this.session.execute(script, ...args)
  }

  /**
   * Calls a command (or "shell:" function) through the real bridge:
   * {value} on success, {error} with the rejection's message.
   */
  call(cmd, args = {}) {
    return this.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.webkit.messageHandlers.ipc.postMessage({cmd, args}).then(
         (value) => done({value}), (e) => done({error: e instanceof Error ? e.message : String(e)}))`,
      cmd,
      args,
    )
  }

  /** The text of the first element matching `css`, or null. */
  text(css) {
    return this.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css)
  }

  /** Waits until an element matches `css`; returns its text. */
  waitForText(css, timeout) {
    return waitFor(async () => (await this.text(css)) ?? false, `an element ${css}`, timeout)
  }

  /** The window's place on the screen: {x, y, width, height}. */
  async geometry() {
    const out = await xdotool('getwindowgeometry', '--shell', this.window)
    const v = Object.fromEntries(out.split('\n').map((l) => l.split('=')))
    return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) }
  }

  /** The screen point at the middle of the element matching `css`. */
  async screenPoint(css) {
    const rect = await this.execute(
      'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return {x: r.x, y: r.y, w: r.width, h: r.height}',
      css,
    )
    const win = await this.geometry()
    return { x: Math.round(win.x + rect.x + rect.w / 2), y: Math.round(win.y + rect.y + rect.h / 2) }
  }

  /** A real mouse click (xdotool) at the middle of the element. */
  async click(css) {
    const { x, y } = await this.screenPoint(css)
    await xdotool('windowfocus', '--sync', this.window)
    await xdotool('mousemove', '--sync', x, y)
    await xdotool('click', 1)
  }

  /** Types text with real key events into the focused element. */
  async type(text) {
    await xdotool('type', '--delay', 30, text)
  }

  /** Presses keys, e.g. 'Return' or 'ctrl+a'. */
  async key(...keys) {
    await xdotool('key', ...keys)
  }

  /** The newest visible window of the app besides the main one: a dialog. */
  dialog() {
    return waitFor(async () => (await this.windows()).filter((id) => id !== this.window).at(-1), 'the dialog')
  }

  /** Presses keys in the dialog shown, once it has settled its focus. */
  async dialogKeys(...keys) {
    const win = await this.dialog()
    await sleep(500)
    await xdotool('windowfocus', '--sync', win)
    await xdotool('key', '--delay', 50, ...keys)
  }

  /** The visible windows of the app. */
  async windows() {
    const out = await xdotool('search', '--all', '--onlyvisible', '--pid', this.pid, '--name', '.*').catch(() => '')
    return out.split('\n').filter(Boolean).map(Number)
  }

  /**
   * Answers the file dialog shown with a path typed into its location field
   * and Return; waits until the dialog is gone.
   */
  async choosePath(file) {
    const win = await this.dialog()
    // A dialog still loading its first folder (its recent files, with no
    // default path) lets a Return go by, and on a loaded machine keys typed
    // as the location field opens can go astray: a user types the path again
    // (ctrl+L selects what the field holds) and presses Return again.
    for (let tries = 0; ; ++tries) {
      await this.dialogKeys('ctrl+l')
      await xdotool('type', '--delay', 30, file)
      await sleep(500)
      await xdotool('windowfocus', '--sync', win)
      await xdotool('key', 'Return')
      const end = Date.now() + 5000
      while (Date.now() < end && (await this.windows()).includes(win)) await sleep(100)
      if (!(await this.windows()).includes(win)) return
      if (tries === 3) throw new Error(`the dialog did not take ${file}`)
    }
  }

  /** Saves the page as the web view shows it; returns the file. */
  async screenshot(name) {
    fs.mkdirSync(SCREENSHOTS, { recursive: true })
    const file = path.join(SCREENSHOTS, `${name}.png`)
    // WebKit takes the snapshot at the view's next drawing. Painted on the
    // CPU (as on this display), an idle page draws nothing more, so a mark
    // that paints no pixel is recoloured (transparent to transparent) until
    // the snapshot is taken.
    await this.execute(`
      const mark = document.createElement('div')
      mark.id = '__kelpmoor-redraw'
      mark.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none; background: rgba(0, 0, 0, 0)'
      document.documentElement.append(mark)
      let odd = false
      window.__kelpmoorRedraw = setInterval(() => { mark.style.background = (odd = !odd) ? 'rgba(255, 255, 255, 0)' : 'rgba(0, 0, 0, 0)' }, 50)`)
    try {
      fs.writeFileSync(file, await this.session.screenshot())
    } finally {
      await this.execute(`clearInterval(window.__kelpmoorRedraw); document.getElementById('__kelpmoor-redraw')?.remove()`)
    }
    return file
  }

  /** Saves the whole screen, dialogs included; returns the file. */
  async screenshotScreen(name) {
    fs.mkdirSync(SCREENSHOTS, { recursive: true })
    const file = path.join(SCREENSHOTS, `${name}.png`)
    await run('import', ['-window', 'root', file])
    return file
  }

  /**
   * Records the events that reach the page under `name` in
   * window.__recorded[name], beside the page's own listeners.
   */
  record(name) {
    return this.execute(
      `const name = arguments[0]
       const first = !window.__recorded
       const recorded = (window.__recorded ??= {})
       recorded[name] = []
       // One wrapper records every name asked for.
       if (!first) return
       const deliver = window.__kelpmoor.deliver
       window.__kelpmoor.deliver = (events) => {
         for (const [n, payload] of events) if (n in recorded) recorded[n].push(payload)
         deliver(events)
       }`,
      name,
    )
  }

  /** The events recorded under `name` so far. */
  recorded(name) {
    return this.execute('return window.__recorded[arguments[0]]', name)
  }

  /** The app's web processes (below it, inside WebKit's sandbox). */
  webProcesses() {
    return descendants(this.pid).filter((pid) => commandOf(pid) === 'WebKitWebProces')
  }

  /** Whether the app process still runs. */
  running() {
    return this.pid !== undefined && alive(this.pid)
  }

  /**
   * Ends the session and the driver; the app if it is still there. The home
   * goes with them unless `keepHome` (for a next start on the same home).
   */
  async stop({ keepHome = false } = {}) {
    if (this.session) await this.session.end()
    if (this.pid && alive(this.pid)) {
      await sleep(500)
      if (alive(this.pid)) process.kill(this.pid, 'SIGTERM')
    }
    if (this.own && this.own.exitCode === null && this.own.signalCode === null)
      await new Promise((r) => this.own.once('exit', r))
    if (this.driver.exitCode === null) {
      this.driver.kill('SIGTERM')
      await new Promise((r) => this.driver.once('exit', r))
    }
    if (keepHome) return
    // The web view's helper processes may still be writing their caches.
    fs.rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
  }
}
