// Helpers for driving the page's views: a fixture project in the home folder,
// finding elements by their visible text, filling fields with real keys.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import zlib from 'node:zlib'
import { makeHome, sleep, waitFor } from './app.mjs'

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..')
export const FLUTTER = path.join(ROOT, 'tests/tools/flutter')

export const CONFIG_DART = `class ApiConfig {
  static const baseUrl = 'https://test-api.example.net/v1';
  static const privacyUrl = 'https://test-api.example.net/privacy.html';
}
`

/**
 * A home folder holding a copy of the Kotlin fixture project (with an API
 * address in lib/), an Android SDK folder and a settings file that lists the
 * project as recent and names the stand-in flutter. Returns {home, project, env}.
 */
export function projectHome(settings = {}) {
  const home = makeHome()
  const project = path.join(home, 'projects', 'demo_app')
  fs.cpSync(path.join(ROOT, 'tests/fixtures/kotlin_app'), project, { recursive: true })
  fs.mkdirSync(path.join(project, 'lib'), { recursive: true })
  fs.writeFileSync(path.join(project, 'lib/config.dart'), CONFIG_DART)
  const sdk = path.join(home, 'android-sdk')
  fs.mkdirSync(path.join(sdk, 'platform-tools'), { recursive: true })
  const file = path.join(home, '.local/share/kelpmoor/settings.json')
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, JSON.stringify({ flutterPath: FLUTTER, recentProjects: [project], ...settings }))
  return { home, project, env: { ANDROID_HOME: sdk } }
}

/** Writes a PNG file of one opaque colour (RGB bytes), `width` by `height`. */
export function writePng(file, width, height, [r, g, b] = [40, 110, 220]) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data])
    const out = Buffer.alloc(body.length + 8)
    out.writeUInt32BE(data.length, 0)
    body.copy(out, 4)
    out.writeUInt32BE(zlib.crc32(body), body.length + 4)
    return out
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8) // 8-bit RGB
  const row = Buffer.alloc(1 + width * 3)
  for (let x = 0; x < width; ++x) row.set([r, g, b], 1 + x * 3)
  const pixels = Buffer.concat(Array.from({ length: height }, () => row))
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ])
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, png)
}

let marks = 0

// Marks the element that `find` (a function body run in the page with the
// arguments) returns, scrolled into view; gives a selector for it.
async function mark(app, find, what, ...args) {
  const id = `e2e-${++marks}`
  const found = await waitFor(
    () =>
      app.execute(
        `const id = arguments[arguments.length - 1]
         const el = (() => { ${find} })()
         if (!el) return false
         el.scrollIntoView({ block: 'center' })
         el.setAttribute('data-e2e', id)
         return true`,
        ...args,
        id,
      ),
    what,
    10000,
  )
  if (!found) throw new Error(`no ${what}`)
  await sleep(100)
  return `[data-e2e="${id}"]`
}

/** The first element matching `css` whose text, trimmed, starts with `text`. */
export function byText(app, css, text) {
  return mark(
    app,
    `const [css, text] = arguments
     return [...document.querySelectorAll(css)].find((e) => e.textContent.trim().startsWith(text))`,
    `${css} "${text}"`,
    css,
    text,
  )
}

/** The input of the field labelled `label` in the view shown. */
export function field(app, label) {
  return mark(
    app,
    `const [label] = arguments
     const f = [...document.querySelectorAll('.view .field')].find((f) => f.querySelector('label')?.textContent.trim() === label)
     return f?.querySelector('input, textarea, select')`,
    `the field ${label}`,
    label,
  )
}

/** Clicks the element, selects all of its text and types `text` with real keys. */
export async function fill(app, selector, text) {
  await app.click(selector)
  await app.key('ctrl+a')
  await app.type(text)
  // The web view takes the typed keys in its own time; on a busy machine a
  // click that follows at once can move the focus before the last keys land.
  await waitFor(
    async () => (await app.execute('return document.querySelector(arguments[0])?.value', selector)) === text,
    `the text typed into ${selector}`,
  )
}

/** The text of the page as shown. */
export function pageText(app) {
  return app.execute('return document.body.innerText')
}

/** Waits until the page shows `text`. */
export function waitForPageText(app, text, timeout = 30000) {
  return waitFor(async () => (await pageText(app)).includes(text), `the text "${text}"`, timeout)
}

/** The toasts shown: [text, type] pairs. */
export function toasts(app) {
  return app.execute(
    `return [...document.querySelectorAll('.toast')].map((t) => [t.textContent.trim(), ['ok', 'info', 'error'].find((c) => t.classList.contains(c))])`,
  )
}

/** Waits until a toast of `type` shows `text`. */
export function waitForToast(app, text, type, timeout = 30000) {
  return waitFor(async () => (await toasts(app)).some(([t, k]) => t === text && k === type), `the toast ${text}`, timeout)
}

/** Clicks a sidebar entry with a real click. */
export function navigate(app, page) {
  return app.click(`[data-page="${page}"]`)
}

/** Opens the recent project of `projectHome` with real clicks and shows its build view. */
export async function showBuildView(app) {
  await app.click(await byText(app, '.recent', 'demo_app'))
  await app.waitForText('.project-card')
  await navigate(app, 'build')
  await waitForPageText(app, '勾选平台，点开始')
}

/** Scrolls the view shown to its top. */
export function scrollTop(app) {
  return app.execute(`const v = document.querySelector('.view'); if (v) v.scrollTop = 0`)
}

/** A screenshot once the page has drawn its last change (the view's snapshot lags a frame or two). */
export async function shot(app, name) {
  await app.execute(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())))`)
  await sleep(300)
  return app.screenshot(name)
}

/**
 * Puts a stand-in "browser" and "file manager" into a home: a desktop entry
 * that handles https, mailto and folders by writing what it was given to
 * opened.txt. Gives a function that reads those lines (file:// taken off).
 */
export function addOpener(home) {
  fs.mkdirSync(path.join(home, 'bin'), { recursive: true })
  fs.writeFileSync(path.join(home, 'bin/record.sh'), '#!/bin/sh\nprintf "%s\\n" "$@" >> "$HOME/opened.txt"\n', { mode: 0o755 })
  fs.mkdirSync(path.join(home, '.local/share/applications'), { recursive: true })
  fs.writeFileSync(
    path.join(home, '.local/share/applications/record.desktop'),
    `[Desktop Entry]\nType=Application\nName=Record\nExec=${home}/bin/record.sh %u\n` +
      'MimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n',
  )
  fs.mkdirSync(path.join(home, '.config'), { recursive: true })
  fs.writeFileSync(
    path.join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=record.desktop\nx-scheme-handler/mailto=record.desktop\n' +
      'inode/directory=record.desktop\n',
  )
  const file = path.join(home, 'opened.txt')
  return () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n').map((l) => l.replace(/^file:\/\//, '')) : [])
}
