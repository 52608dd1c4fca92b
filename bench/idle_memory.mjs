// Idle memory of the app against a bare GTK 4 + WebKitGTK 6.0 window
// (bench_bare_window), started in pairs whose order alternates: each process
// tree (the program and its WebKit helpers) is measured SETTLE seconds after
// start, RSS and PSS summed over the tree. Prints the medians and the median
// of the pairs' ratios.
//
//   tests/e2e/display-session node bench/idle_memory.mjs APP BARE_WINDOW [PAIRS] [SETTLE]

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { descendants, field } from './processes.mjs'

const [appBin, bareBin] = process.argv.slice(2, 4).map((p) => p && path.resolve(p))
if (!appBin || !bareBin) {
  console.error('usage: node bench/idle_memory.mjs APP BARE_WINDOW [PAIRS] [SETTLE]')
  process.exit(2)
}
const pairs = Number(process.argv[4] ?? 5)
const settle = Number(process.argv[5] ?? 8)
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function measure(bin) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-idle-'))
  const child = spawn(bin, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'), MESA_SHADER_CACHE_DISABLE: 'true' },
    stdio: 'ignore',
  })
  await sleep(settle * 1000)
  const tree = [child.pid, ...descendants(child.pid)]
  const rss = tree.reduce((s, p) => s + field(`/proc/${p}/status`, 'VmRSS'), 0)
  const pss = tree.reduce((s, p) => s + field(`/proc/${p}/smaps_rollup`, 'Pss'), 0)
  child.kill('SIGTERM')
  await new Promise((r) => child.once('exit', r))
  for (const p of tree.slice(1)) {
    try {
      process.kill(p, 'SIGTERM')
    } catch {}
  }
  await sleep(1000)
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 5 })
  return { rss, pss, processes: tree.length }
}

const median = (v) => {
  const s = v.slice().sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
const app = []
const bare = []
for (let i = 0; i < pairs; i++) {
  if (i % 2) {
    bare.push(await measure(bareBin))
    app.push(await measure(appBin))
  } else {
    app.push(await measure(appBin))
    bare.push(await measure(bareBin))
  }
}
const mib = (kb) => (kb / 1024).toFixed(1)
for (const key of ['rss', 'pss']) {
  const ratios = app.map((a, i) => a[key] / bare[i][key])
  console.log(
    `${key.toUpperCase()} MiB ${settle} s after start: app ${mib(median(app.map((a) => a[key])))}, ` +
      `bare window ${mib(median(bare.map((b) => b[key])))}; ratio ${median(ratios).toFixed(2)}x (median of ${pairs} pairs)`,
  )
}
console.log(`processes: app ${app[0].processes}, bare window ${bare[0].processes}`)
