// The build log under load: the app given builds an APK with a stand-in
// flutter that prints LINES_PER_SECOND lines a second for SECONDS seconds,
// while the page's frame times and the web process's memory are recorded.
// The same page idle, just before the build in the same run, is the anchor
// of the frame times; the web process's memory before the build is the
// anchor of its memory. With RUNS above 1 the figures are medians over the
// runs; with a second app (OTHER, an earlier build, say) the two are run in
// pairs whose order alternates and both are reported side by side.
// Prints figures; passes or fails nothing.
//
//   tests/e2e/display-session node bench/page_log.mjs APP [SECONDS] [LINES_PER_SECOND] [RUNS] [OTHER]
//
// PAGE_LOG_FRAMES=0 leaves the frame counter out (see countFrames).
//
// The window tests run without Mesa's shader cache; a user's desktop keeps
// one. With PAGE_LOG_SHADER_CACHE=DIR the apps keep theirs in DIR across the
// runs (the first run of each fills it), as on a user's second start.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { App, sleep, waitFor } from '../tests/e2e/lib/app.mjs'
import { ROOT, byText, navigate, projectHome } from '../tests/e2e/lib/page.mjs'
import { command, cpuSeconds, descendants, field, painting } from './processes.mjs'

const usage = 'usage: node bench/page_log.mjs APP [SECONDS] [LINES_PER_SECOND] [RUNS] [OTHER]'
const binaries = [process.argv[2], process.argv[6]].filter(Boolean).map((p) => path.resolve(p))
if (binaries.length === 0 || !binaries.every((b) => fs.existsSync(b))) {
  console.error(usage)
  process.exit(2)
}
const seconds = Number(process.argv[3] ?? 60)
const rate = Number(process.argv[4] ?? 20000)
const runs = Number(process.argv[5] ?? 1)
const IDLE_MS = 5000
const AFTER_MS = 15000
const shaderCache = process.env.PAGE_LOG_SHADER_CACHE
  ? { MESA_SHADER_CACHE_DISABLE: 'false', MESA_SHADER_CACHE_DIR: path.resolve(process.env.PAGE_LOG_SHADER_CACHE) }
  : {}

const percentile = (values, p) => {
  const sorted = values.slice().sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))] ?? 0
}
const median = (values) => {
  const s = values.slice().sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
const mb = (kb) => kb / 1024

// With PAGE_LOG_FRAMES=0 the page's frames are not counted: the counter's
// own frame loop makes the page draw every frame, which a page without it
// does not, and so changes the memory and CPU figures.
const countFrames = process.env.PAGE_LOG_FRAMES !== '0'

// Frame intervals in the page, from now until they are collected.
const startFrames = async (app) =>
  countFrames &&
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
const collectFrames = async (app) =>
  countFrames ? ((await app.execute('window.__stopFrames = true; return window.__frames.slice(1)')) ?? []) : []

// One run of `binary`: its figures, and a line of what happened.
async function measure(binary) {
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
      ...shaderCache,
    },
  })
  try {
    await app.click(await byText(app, '.recent', 'demo_app'))
    await app.waitForText('.project-card')
    await navigate(app, 'build')
    await app.waitForText('[data-target="apk"]')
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
        appCpu: cpuSeconds(app.pid),
        webCpu: web.reduce((sum, p) => sum + cpuSeconds(p), 0),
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
    const frameEnds = countFrames ? ((await app.execute('return window.__frameEnds.slice(1)')) ?? []) : []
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
    const of = (phase) => samples.filter((s) => s.phase === phase)
    const build = of('build')
    const half = build.slice(Math.floor(build.length / 2))
    const slope = half.length > 1 ? (half.at(-1).web - half[0].web) / ((half.at(-1).at - half[0].at) / 1000) : 0
    const webIdle = percentile(of('idle').map((s) => s.web), 50)
    // CPU used a second, over a phase: a figure that the machine's load changes little.
    const cpuRate = (list, key) => (list.length > 1 ? (list.at(-1)[key] - list[0][key]) / ((list.at(-1).at - list[0].at) / 1000) : 0)
    const note =
      `build ${status} after ${elapsed.toFixed(1)} s (click took ${clicked - started} ms); ` +
      `events received ${received}, lines drawn ${shown}, counter ${count}`
    return {
      note,
      painting: painting(app.log.join('')),
      figures: {
        'lag behind the last line written, s': (lastLogAt - written) / 1000,
        'idle frames median, ms': percentile(idle, 50),
        'idle frames p95, ms': percentile(idle, 95),
        'build frames median, ms': percentile(frames, 50),
        'build frames p95, ms': percentile(frames, 95),
        'build frames max, ms': Math.max(0, ...frames),
        'build frames over 50 ms': frames.filter((f) => f > 50).length,
        'ratio of frame medians (build / idle)': percentile(frames, 50) / percentile(idle, 50),
        'longest frame in the first second after the click, ms': freeze,
        'web process RSS before the build, MiB': mb(webIdle),
        'web process RSS peak, MiB': mb(Math.max(...build.map((s) => s.web))),
        'web process RSS at the end of the build, MiB': mb(build.at(-1)?.web ?? 0),
        [`web process RSS ${AFTER_MS / 1000} s after, MiB`]: mb(of('after').at(-1)?.web ?? 0),
        [`web process RSS ${AFTER_MS / 1000} s after minus before, MiB`]: mb((of('after').at(-1)?.web ?? 0) - webIdle),
        'web process growth over the second half of the build, MiB/s': slope / 1024,
        'web process CPU idle, s a second': cpuRate(of('idle'), 'webCpu'),
        'web process CPU during the build, s a second': cpuRate(build, 'webCpu'),
        'app process CPU during the build, s a second': cpuRate(build, 'appCpu'),
        'app process RSS before the build, MiB': mb(percentile(of('idle').map((s) => s.app), 50)),
        'app process RSS peak, MiB': mb(Math.max(...build.map((s) => s.app))),
      },
    }
  } finally {
    fs.rmSync(endFile, { force: true })
    await app.stop()
  }
}

console.log(`log lines: ${rate} a second for ${seconds} s; ${runs} run(s) of each app${countFrames ? '' : '; frames not counted'}`)
console.log(`load average (1, 5, 15 min) at the start: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`)
if (shaderCache.MESA_SHADER_CACHE_DIR) console.log(`shader cache kept in ${shaderCache.MESA_SHADER_CACHE_DIR}`)
binaries.forEach((b, i) => console.log(`app ${String.fromCharCode(65 + i)}: ${b}`))
const results = binaries.map(() => [])
for (let run = 0; run < runs; run++) {
  // Pairs alternate their order, so that neither app always goes first.
  const order = binaries.map((_, i) => i)
  if (run % 2) order.reverse()
  for (const i of order) {
    const r = await measure(binaries[i])
    results[i].push(r.figures)
    const f = r.figures
    console.log(`run ${run + 1}, app ${String.fromCharCode(65 + i)}: painting: ${r.painting}`)
    console.log(
      `run ${run + 1}, app ${String.fromCharCode(65 + i)}: ${r.note}; frames idle ${f['idle frames median, ms']}, ` +
        `build ${f['build frames median, ms']} (p95 ${f['build frames p95, ms']}) ms, after the click ` +
        `${f['longest frame in the first second after the click, ms'].toFixed(0)} ms`,
    )
  }
}
// Without the frame counter its rows tell nothing.
const names = Object.keys(results[0][0]).filter((n) => countFrames || !/frame/.test(n))
const width = Math.max(...names.map((n) => n.length))
console.log()
console.log(`medians of ${runs} run(s)`.padEnd(width + 2) + binaries.map((_, i) => `app ${String.fromCharCode(65 + i)}`.padStart(10)).join(''))
for (const name of names)
  console.log(name.padEnd(width + 2) + results.map((rs) => median(rs.map((f) => f[name])).toFixed(2).padStart(10)).join(''))
console.log(`load average (1, 5, 15 min) at the end: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`)
