// The build log under load: the app given builds an APK with a stand-in
// flutter that prints LINES_PER_SECOND lines a second for SECONDS seconds,
// while the page's frame times and the web process's memory are recorded.
// The same page idle, just before the build in the same run, is the anchor.
// Prints figures; passes or fails nothing.
//
//   tests/e2e/display-session node bench/page_log.mjs APP [SECONDS] [LINES_PER_SECOND]

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { App, sleep, waitFor } from '../tests/e2e/lib/app.mjs'
import { ROOT, byText, navigate, projectHome } from '../tests/e2e/lib/page.mjs'
import { command, descendants, field } from './processes.mjs'

const binary = process.argv[2] ? path.resolve(process.argv[2]) : undefined
if (!binary || !fs.existsSync(binary)) {
  console.error('usage: node bench/page_log.mjs APP [SECONDS] [LINES_PER_SECOND]')
  process.exit(2)
}
const seconds = Number(process.argv[3] ?? 60)
const rate = Number(process.argv[4] ?? 20000)
const IDLE_MS = 5000
const AFTER_MS = 15000

const percentile = (values, p) => {
  const sorted = values.slice().sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))] ?? 0
}
const mb = (kb) => (kb / 1024).toFixed(1)

// Frame intervals in the page, from now until they are collected.
const startFrames = (app) =>
  app.execute(`
    window.__frames = []
    window.__frameEnds = []
    window.__stopFrames = false
    let last = performance.now()
    const step = (now) => {
      window.__frames.push(now - last)
      window.__frameEnds.push(now)
      last = now
      if (!window.__stopFrames) requestAnimationFrame(step)
    }
    requestAnimationFrame(step)`)
const collectFrames = async (app) => (await app.execute('window.__stopFrames = true; return window.__frames.slice(1)')) ?? []

const endFile = path.join(os.tmpdir(), `bench-page-log-${process.pid}`)
const fixture = projectHome({ flutterPath: path.join(ROOT, 'bench/tools/flutter') })
const app = await App.start({
  binary,
  home: fixture.home,
  env: {
    ...fixture.env,
    BENCH_SECONDS: String(seconds),
    BENCH_LINES_PER_SECOND: String(rate),
    BENCH_END_FILE: endFile,
  },
})
try {
  await app.click(await byText(app, '.recent', 'demo_app'))
  await app.waitForText('.project-card')
  await navigate(app, 'build')
  await app.click('[data-target="apk"]')
  // Counts the log events that reach the page and notes when the last came.
  await app.execute(`
    window.__logEvents = 0
    const deliver = window.__kelpmoor.deliver
    window.__kelpmoor.deliver = (events) => {
      for (const [name] of events) if (name === 'build:log') { window.__logEvents++; window.__lastLogAt = Date.now() }
      deliver(events)
    }`)

  const samples = []
  const webPids = () => descendants(app.pid).filter((p) => command(p).startsWith('WebKitWebProces'))
  const sample = (phase) => {
    const web = webPids()
    samples.push({
      phase,
      at: Date.now(),
      app: field(`/proc/${app.pid}/status`, 'VmRSS'),
      web: web.reduce((sum, p) => sum + field(`/proc/${p}/status`, 'VmRSS'), 0),
    })
  }

  // The anchor: the same page, idle, for a few seconds.
  await sleep(1000)
  await startFrames(app)
  const idleTimer = setInterval(() => sample('idle'), 250)
  await sleep(IDLE_MS)
  clearInterval(idleTimer)
  const idle = await collectFrames(app)

  await startFrames(app)
  // The moment the click reaches the page, on the page's clock.
  await app.execute(`document.querySelector('.start').addEventListener('click', () => (window.__clickedAt = performance.now()), { capture: true, once: true })`)
  const started = Date.now()
  await app.click('.start')
  const clicked = Date.now()
  const timer = setInterval(() => sample('build'), 250)
  const status = await waitFor(
    async () => /完成|失败|已跳过/.exec((await app.text('[data-target="apk"] .badge')) ?? '')?.[0],
    'the end of the build',
    (seconds + 300) * 1000,
  )
  clearInterval(timer)
  const elapsed = (Date.now() - started) / 1000
  const frames = await collectFrames(app)
  const frameEnds = (await app.execute('return window.__frameEnds.slice(1)')) ?? []
  const clickedAt = await app.execute('return window.__clickedAt ?? 0')
  const received = await app.execute('return window.__logEvents')
  const lastLogAt = await app.execute('return window.__lastLogAt ?? 0')
  const shown = await app.execute('return document.querySelectorAll(".log-line").length')
  const count = await app.text('.console .sub')
  const written = Number(fs.readFileSync(endFile, 'utf8'))

  const afterTimer = setInterval(() => sample('after'), 250)
  await sleep(AFTER_MS)
  clearInterval(afterTimer)

  // The longest frame ending in the first second after the click: the freeze.
  let freeze = 0
  frames.forEach((f, i) => {
    if (frameEnds[i] > clickedAt && frameEnds[i] <= clickedAt + 1000) freeze = Math.max(freeze, f)
  })

  console.log(`app: ${binary}`)
  console.log(`log lines: ${rate} a second for ${seconds} s; build ${status} after ${elapsed.toFixed(1)} s (click took ${clicked - started} ms)`)
  console.log(`events received by the page: ${received}; lines shown drawn: ${shown}; counter: ${count}`)
  console.log(`lag of the page behind the last line written: ${((lastLogAt - written) / 1000).toFixed(2)} s`)
  console.log(`idle frames:  ${idle.length}, median ${percentile(idle, 50).toFixed(1)} ms, p95 ${percentile(idle, 95).toFixed(1)} ms`)
  console.log(
    `build frames: ${frames.length}, median ${percentile(frames, 50).toFixed(1)} ms, p95 ${percentile(frames, 95).toFixed(1)} ms, ` +
      `max ${Math.max(0, ...frames).toFixed(1)} ms; over 50 ms: ${frames.filter((f) => f > 50).length}`,
  )
  console.log(`ratio of medians (build / idle): ${(percentile(frames, 50) / percentile(idle, 50)).toFixed(2)}`)
  console.log(`longest frame in the first second after the click: ${freeze.toFixed(1)} ms`)
  const of = (phase) => samples.filter((s) => s.phase === phase)
  const median = (list, key) => percentile(list.map((s) => s[key]), 50)
  const build = of('build')
  const half = build.slice(Math.floor(build.length / 2))
  const slope = half.length > 1 ? (half.at(-1).web - half[0].web) / ((half.at(-1).at - half[0].at) / 1000) : 0
  console.log(
    `web process RSS MiB: idle ${mb(median(of('idle'), 'web'))}, peak ${mb(Math.max(...build.map((s) => s.web)))}, ` +
      `end of build ${mb(build.at(-1)?.web ?? 0)}, ${AFTER_MS / 1000} s after ${mb(of('after').at(-1)?.web ?? 0)}; ` +
      `growth over the second half of the build ${(slope / 1024).toFixed(2)} MiB/s`,
  )
  console.log(
    `app process RSS MiB: idle ${mb(median(of('idle'), 'app'))}, peak ${mb(Math.max(...build.map((s) => s.app)))}, ` +
      `${AFTER_MS / 1000} s after ${mb(of('after').at(-1)?.app ?? 0)}`,
  )
} finally {
  fs.rmSync(endFile, { force: true })
  await app.stop()
}
