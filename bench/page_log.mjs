// The build log under load: the real app builds an APK with a stand-in
// flutter that prints 20,000 lines a second, while the page's frame times and
// the processes' memory are recorded. Prints figures; passes or fails nothing.
//
//   tests/e2e/display-session node bench/page_log.mjs build/test/kelpmoor [SECONDS] [LINES_PER_SECOND]

import fs from 'node:fs'
import path from 'node:path'
import { App, sleep, waitFor } from '../tests/e2e/lib/app.mjs'
import { ROOT, byText, navigate, projectHome } from '../tests/e2e/lib/page.mjs'

const seconds = Number(process.argv[3] ?? 10)
const rate = Number(process.argv[4] ?? 20000)

function rssKb(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0)
  } catch {
    return 0
  }
}

function descendants(pid) {
  let children = []
  try {
    children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number)
  } catch {}
  return children.flatMap((c) => [c, ...descendants(c)])
}

function command(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return ''
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))] ?? 0
const mb = (kb) => (kb / 1024).toFixed(1)

const fixture = projectHome({ flutterPath: path.join(ROOT, 'bench/tools/flutter') })
const app = await App.start({
  home: fixture.home,
  env: { ...fixture.env, BENCH_SECONDS: String(seconds), BENCH_LINES_PER_SECOND: String(rate) },
})
try {
  await app.click(await byText(app, '.recent', 'demo_app'))
  await app.waitForText('.project-card')
  await navigate(app, 'build')
  await app.click('[data-target="apk"]')
  // Counts the log events that reach the page (keeping them would skew the memory figures).
  await app.execute(`
    window.__logEvents = 0
    const deliver = window.__kelpmoor.deliver
    window.__kelpmoor.deliver = (events) => {
      for (const [name] of events) if (name === 'build:log') window.__logEvents++
      deliver(events)
    }`)

  // Frame intervals, measured in the page while the log runs.
  await app.execute(`
    window.__frames = []
    let last = performance.now()
    const step = (now) => {
      window.__frames.push(now - last)
      last = now
      if (!window.__stopFrames) requestAnimationFrame(step)
    }
    requestAnimationFrame(step)`)

  const samples = []
  const sample = () => {
    const web = descendants(app.pid).filter((p) => command(p).startsWith('WebKitWebProces'))
    samples.push({ app: rssKb(app.pid), web: web.reduce((sum, p) => sum + rssKb(p), 0) })
  }
  sample()
  const started = Date.now()
  await app.click('.start')
  const timer = setInterval(sample, 250)
  const status = await waitFor(
    async () => /完成|失败|已跳过/.exec((await app.text('[data-target="apk"] .badge')) ?? '')?.[0],
    'the end of the build',
    (seconds + 120) * 1000,
  )
  clearInterval(timer)
  const elapsed = (Date.now() - started) / 1000
  sample()

  const frames = await app.execute('window.__stopFrames = true; return window.__frames.slice(1)')
  const received = await app.execute('return window.__logEvents')
  const shown = await app.execute('return document.querySelectorAll(".log-line").length')
  await sleep(200)

  const sorted = frames.slice().sort((a, b) => a - b)
  const over = (ms) => frames.filter((f) => f > ms).length
  console.log(`log lines: ${rate} a second for ${seconds} s; build ${status} after ${elapsed.toFixed(1)} s`)
  console.log(`events received by the page: ${received} (${(received / elapsed).toFixed(0)} a second); lines shown at the end: ${shown}`)
  console.log(`frames: ${frames.length} (${(frames.length / elapsed).toFixed(1)} a second)`)
  console.log(
    `frame time ms: median ${percentile(sorted, 50).toFixed(1)}, p95 ${percentile(sorted, 95).toFixed(1)}, ` +
      `p99 ${percentile(sorted, 99).toFixed(1)}, max ${(sorted.at(-1) ?? 0).toFixed(1)}`,
  )
  console.log(`frames over 50 ms: ${over(50)}; over 100 ms: ${over(100)}`)
  const first = samples[0]
  const peak = (key) => Math.max(...samples.map((s) => s[key]))
  const lastSample = samples.at(-1)
  console.log(`web process RSS MB: before ${mb(first.web)}, peak ${mb(peak('web'))}, after ${mb(lastSample.web)}`)
  console.log(`app process RSS MB: before ${mb(first.app)}, peak ${mb(peak('app'))}, after ${mb(lastSample.app)}`)
} finally {
  await app.stop()
}
