// How the window paints. Xvfb's OpenGL is Mesa's llvmpipe, a software
// rasteriser: the web view never accelerates there, and the page still draws
// on the screen. The start-up line names the renderer and the policy the view
// holds; told through KELPMOOR_GL_RENDERER (the detection's test seam) that
// the GPU is real, the view keeps WebKit's default.

import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import path from 'node:path'
import { describe, test } from 'node:test'
import { promisify } from 'node:util'
import { App, SCREENSHOTS, sleep, waitFor } from './lib/app.mjs'

const run = promisify(execFile)
const REAL_GPU = 'NVIDIA GeForce RTX 3060/PCIe/SSE2'
const TITLE = '选择 Flutter 项目'

const starts = [
  {
    name: "this display's llvmpipe, read through GLX",
    env: {},
    policy: 'NEVER',
    why: /renderer "llvmpipe \([^"]*\)" \(GLX\) is a software rasteriser: painted on the CPU/,
    drawn: 'painting-software',
  },
  {
    name: 'a real GPU',
    env: { KELPMOOR_GL_RENDERER: REAL_GPU },
    policy: 'ALWAYS',
    why: /renderer "NVIDIA GeForce RTX 3060\/PCIe\/SSE2" \(KELPMOOR_GL_RENDERER\): WebKit's default/,
    drawn: 'painting-gpu',
  },
  {
    name: 'a real GPU with LIBGL_ALWAYS_SOFTWARE=1',
    env: { KELPMOOR_GL_RENDERER: REAL_GPU, LIBGL_ALWAYS_SOFTWARE: '1' },
    policy: 'NEVER',
    why: /LIBGL_ALWAYS_SOFTWARE="1" asks for software OpenGL \(renderer "NVIDIA/,
  },
  {
    name: "llvmpipe read through EGL, as GTK's EGL names its driver",
    env: { GDK_DEBUG: 'gl-egl' },
    policy: 'NEVER',
    why: /renderer "swrast" \(EGL\) is a software rasteriser/,
  },
  {
    name: 'no OpenGL at all',
    env: { GDK_DEBUG: 'gl-disable' },
    policy: 'NEVER',
    why: /no OpenGL \([^)]+\): painted on the CPU/,
  },
]

// The page's line on standard error, once it is there.
const paintingLine = (app) =>
  waitFor(() => app.log.join('').split('\n').find((l) => l.startsWith('kelpmoor: painting: ')) ?? false, 'the painting line')

// The screen's pixels inside the element matching `css`, as a PNG file.
async function screenPixels(app, css, name) {
  const screen = await app.screenshotScreen(`${name}-screen`)
  const rect = await app.execute(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round)',
    css,
  )
  const win = await app.geometry()
  const file = path.join(SCREENSHOTS, `${name}.png`)
  await run('convert', [screen, '-crop', `${rect[2]}x${rect[3]}+${win.x + rect[0]}+${win.y + rect[1]}`, '+repage', file])
  return file
}

// Pixels that differ between two pictures of one size.
async function differing(a, b) {
  try {
    await run('compare', ['-metric', 'AE', a, b, 'null:'])
    return 0
  } catch (e) {
    if (e.code !== 1) throw e
    return Number(e.stderr.trim())
  }
}

const frames = (app) => app.execute('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())))')

describe('painting', () => {
  for (const start of starts) {
    test(`${start.name}: hardware acceleration policy ${start.policy}`, async () => {
      const app = await App.start({ env: start.env })
      try {
        const line = await paintingLine(app)
        assert.match(line, start.why)
        assert.ok(line.endsWith(`; hardware acceleration policy ${start.policy}`), line)
        if (!start.drawn) return
        // The home view's title is on the screen: its place shows it, and
        // shows something else once it is hidden.
        assert.equal((await app.waitForText('.titles h1')).trim(), TITLE)
        await frames(app)
        await sleep(300)
        const shown = await screenPixels(app, '.titles h1', `${start.drawn}-title`)
        await app.execute("document.querySelector('.titles h1').style.visibility = 'hidden'")
        await frames(app)
        await sleep(300)
        const hidden = await screenPixels(app, '.titles h1', `${start.drawn}-no-title`)
        assert.ok((await differing(shown, hidden)) > 200, 'the title is drawn on the screen')
        // And the window as a whole is not one colour.
        await app.execute("document.querySelector('.titles h1').style.visibility = ''")
        await frames(app)
        await sleep(300)
        const whole = await screenPixels(app, 'body', start.drawn)
        const { stdout } = await run('convert', [whole, '-format', '%k', 'info:'])
        assert.ok(Number(stdout) > 50, `${stdout} colours in the window`)
      } finally {
        await app.stop()
      }
    })
  }
})
