// Idle memory of the app against a bare GTK 4 + WebKitGTK 6.0 window
// (bench_bare_window), started in pairs whose order alternates, each with a
// fresh home folder. Each process tree (the program and its WebKit helpers)
// is measured SETTLE seconds after its page is ready, RSS and PSS summed
// over the tree. Ready is the moment bench_startup times: the app's page,
// once mounted, asks for the settings, and the bare window's page posts one
// message on load whose handler opens the same file; the opening of
// kelpmoor/settings.json is seen through inotify (inotifywait). Prints the
// medians, the median of the pairs' ratios and the load of the machine.
//
//   tests/e2e/display-session node bench/idle_memory.mjs APP BARE_WINDOW [PAIRS] [SETTLE]

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { descendants, field, painting } from './processes.mjs'

const [appBin, bareBin] = process.argv.slice(2, 4).map((p) => p && path.resolve(p))
if (!appBin || !bareBin) {
  console.error('usage: node bench/idle_memory.mjs APP BARE_WINDOW [PAIRS] [SETTLE]')
  process.exit(2)
}
const pairs = Number(process.argv[4] ?? 5)
const settle = Number(process.argv[5] ?? 5)
const READY_TIMEOUT_MS = 60000
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Watches `dir` for openings; `opened(name)` settles once `name` in it has
// been opened, or fails after READY_TIMEOUT_MS. Resolves once the watch is
// in place, so that no opening after it is missed.
function watchOpenings(dir) {
  return new Promise((resolve, reject) => {
    const watcher = spawn('inotifywait', ['-m', '-e', 'open', '--format', '%f', dir], { stdio: ['ignore', 'pipe', 'pipe'] })
    const names = new Set()
    const waiting = []
    let out = ''
    watcher.stdout.on('data', (d) => {
      out += d
      const lines = out.split('\n')
      out = lines.pop()
      for (const name of lines) {
        names.add(name)
        for (const w of waiting.filter((w) => w.name === name)) w.resolve()
      }
    })
    let err = ''
    watcher.stderr.on('data', (d) => {
      err += d
      if (err.includes('Watches established')) resolve({ opened, stop: () => watcher.kill('SIGTERM') })
    })
    watcher.once('error', (e) => reject(new Error(`inotifywait: ${e.message} (install inotify-tools)`)))
    watcher.once('exit', (code) => reject(new Error(`inotifywait ended (${code}): ${err.trim()}`)))
    function opened(name) {
      if (names.has(name)) return Promise.resolve()
      return new Promise((res, rej) => {
        const timer = setTimeout(() => rej(new Error(`no opening of ${name} within ${READY_TIMEOUT_MS / 1000} s`)), READY_TIMEOUT_MS)
        waiting.push({ name, resolve: () => (clearTimeout(timer), res()) })
      })
    }
  })
}

async function measure(bin) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-idle-'))
  const data = path.join(home, '.local/share')
  fs.mkdirSync(path.join(data, 'kelpmoor'), { recursive: true })
  fs.writeFileSync(path.join(data, 'kelpmoor/settings.json'), '{}')
  const watch = await watchOpenings(path.join(data, 'kelpmoor'))
  const start = Date.now()
  const child = spawn(bin, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      MESA_SHADER_CACHE_DISABLE: 'true',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  let stderr = ''
  child.stderr.on('data', (d) => (stderr += d))
  const exited = new Promise((r) => child.once('exit', r))
  let result
  try {
    await Promise.race([watch.opened('settings.json'), exited.then((code) => Promise.reject(new Error(`${path.basename(bin)} ended (${code}) before its page was ready`)))])
    const readyMs = Date.now() - start
    await sleep(settle * 1000)
    const tree = [child.pid, ...descendants(child.pid)]
    const rss = tree.reduce((s, p) => s + field(`/proc/${p}/status`, 'VmRSS'), 0)
    const pss = tree.reduce((s, p) => s + field(`/proc/${p}/smaps_rollup`, 'Pss'), 0)
    result = { rss, pss, processes: tree.length, readyMs, helpers: tree.slice(1), painting: painting(stderr) }
  } finally {
    watch.stop()
    const helpers = result?.helpers ?? descendants(child.pid)
    child.kill('SIGTERM')
    await exited
    for (const p of helpers) {
      try {
        process.kill(p, 'SIGTERM')
      } catch {}
    }
    await sleep(1000)
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 5 })
  }
  return result
}

const median = (v) => {
  const s = v.slice().sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
const load = () => os.loadavg().map((l) => l.toFixed(2)).join(' ')
const loadBefore = load()
const app = []
const bare = []
try {
  for (let i = 0; i < pairs; i++) {
    if (i % 2) {
      bare.push(await measure(bareBin))
      app.push(await measure(appBin))
    } else {
      app.push(await measure(appBin))
      bare.push(await measure(bareBin))
    }
  }
} catch (e) {
  console.error(`idle_memory: ${e.message}`)
  process.exit(1)
}
const mib = (kb) => (kb / 1024).toFixed(1)
for (const key of ['rss', 'pss']) {
  const ratios = app.map((a, i) => a[key] / bare[i][key])
  console.log(
    `${key.toUpperCase()} MiB ${settle} s after ready: app ${mib(median(app.map((a) => a[key])))}, ` +
      `bare window ${mib(median(bare.map((b) => b[key])))}; ratio ${median(ratios).toFixed(2)}x (median of ${pairs} pairs)`,
  )
}
console.log(`ready after start, median: app ${median(app.map((a) => a.readyMs))} ms, bare window ${median(bare.map((b) => b.readyMs))} ms`)
console.log(`processes: app ${app[0].processes}, bare window ${bare[0].processes}`)
// Each run's painting, with the number of runs that painted so.
const paintings = (runs) => {
  const counts = new Map()
  for (const r of runs) counts.set(r.painting, (counts.get(r.painting) ?? 0) + 1)
  return [...counts].map(([p, n]) => `${n} x ${p}`).join('; ')
}
console.log(`painting: app ${paintings(app)}`)
console.log(`painting: bare window ${paintings(bare)}`)
console.log(`load average (1, 5, 15 min): ${loadBefore} before, ${load()} after`)
