// The page bridge under load in the real window: eight loops of the page's
// own `invoke` run side by side with mixed commands (large answers, deep and
// unreadable arguments, unknown names, arguments that cannot be sent) while a
// build streams its log. Every call must settle with its own answer, records
// in the back end's key order, and the app must live through it.
// KELPMOOR_BRIDGE_CALLS sets the number of calls (10,000 by default).

import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { App, waitFor } from './lib/app.mjs'
import { ROOT, projectHome } from './lib/page.mjs'

const CALLS = Number(process.env.KELPMOOR_BRIDGE_CALLS ?? 10000)
const LOOPS = 8
const ICON = 'ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png'

// Runs in the page: the loops, each waiting for one answer before its next
// call. Failures are collected as texts; window.__stress holds the outcome.
const LOOP_SCRIPT = `
const [project, images, perLoop, iconSize] = arguments
const invoke = window.__kelpmoor.invoke
const settingsKeys = 'flutterPath,outputDir,recentProjects,projectPrefs,ai,remote'
const projectKeys = 'path,pubName,description,versionName,buildNumber,appName,platforms,android,ios,macos,windows,icon'
const nest = (n) => { let v = 'leaf'; for (let i = 0; i < n; ++i) v = {v}; return v }
const cyclic = {}
cyclic.self = cyclic
const expect = async (what, promise, check) => {
  const t = performance.now()
  let outcome
  try { outcome = {value: await promise} } catch (e) { outcome = {error: e} }
  const fault = check(outcome)
  if (fault) window.__stress.faults.push(what + ': ' + fault + ' ' + JSON.stringify(outcome).slice(0, 200))
  window.__stress.settled++
  window.__stress.ms[what] = (window.__stress.ms[what] ?? 0) + performance.now() - t
}
const refused = (start) => (o) => (typeof o.error === 'string' && o.error.startsWith(start) ? '' : 'not refused with ' + start)
// The settings commands wait for one another (one settings lock), so they
// come less often than the others.
const settings = [
  (l) => expect('get_settings', invoke('get_settings'),
    (o) => (o.value && Object.keys(o.value).join() === settingsKeys ? '' : 'keys')),
  (l, k) => expect('save_project_prefs', invoke('save_project_prefs', {path: project + '#' + l, prefs: {k, deep: nest(14)}}),
    (o) => (o.value === null ? '' : 'not saved')),
  (l) => expect('remove_recent', invoke('remove_recent', {path: '/nowhere/' + l}), (o) => (o.value === null ? '' : 'not null')),
]
const kinds = [
  (l) => expect('read_image', invoke('read_image', {path: images[l]}),
    (o) => (o.value === window.__images[l] ? '' : 'not its own image')),
  (l) => expect('deep prefs', invoke('save_project_prefs', {path: project, prefs: nest(70)}),
    refused('invalid args \`prefs\` for command \`save_project_prefs\`: nested deeper than 64 levels')),
  (l) => expect('prefs too deep to keep', invoke('save_project_prefs', {path: project, prefs: nest(17)}),
    refused('invalid args \`prefs\` for command \`save_project_prefs\`: nested deeper than 16 levels')),
  (l) => expect('scan_endpoints', invoke('scan_endpoints', {path: project}),
    (o) => (Array.isArray(o.value) && o.value.some((e) => e.value === 'https://test-api.example.net/v1') ? '' : 'no address')),
  (l) => expect('unknown', invoke('no_such_command', {l}), refused('Command no_such_command not found')),
  (l) => expect('surrogate', invoke('load_project', {path: project + '\\ud800'}),
    refused('invalid args \`path\` for command \`load_project\`: ')),
  (l) => expect('cycle', invoke('save_settings', {value: cyclic}), refused('the arguments of save_settings cannot be sent: ')),
  (l) => expect('dialog arguments', invoke('shell:nothing', {l, list: [1, '二', null, {a: true}]}),
    refused('Command shell:nothing not found')),
]
const large = (l) => expect('load_project', invoke('load_project', {path: project}), (o) =>
  o.value && Object.keys(o.value).join() === projectKeys && o.value.icon === window.__icon ? '' : 'not the project')
window.__stress = {settled: 0, faults: [], done: 0, ms: {}}
window.__images = images.map(() => null)
;(async () => {
  // Each loop's own picture, read once, to tell its answers from the others'.
  window.__images = await Promise.all(images.map((p) => invoke('read_image', {path: p})))
  window.__icon = (await invoke('load_project', {path: project})).icon
  if (window.__icon.length !== iconSize) window.__stress.faults.push('the first icon is ' + window.__icon.length + ' long')
  await Promise.all(Array.from({length: ${LOOPS}}, async (_, l) => {
    for (let k = 0; k < perLoop; ++k) {
      if (k % 32 === 31) await large(l)
      else if (k % 8 === 7) await settings[(k + l) % settings.length](l, k)
      else await kinds[(k + l) % kinds.length](l, k)
    }
    window.__stress.done++
  }))
})().catch((e) => window.__stress.faults.push('loop: ' + e))
`

test(`${CALLS} calls of eight page loops, while a build streams its log, each settle with their own answer`, async () => {
  const fixture = projectHome({ flutterPath: path.join(ROOT, 'bench/tools/flutter') })
  // A large icon: the project's answer is about 1.4 MB of JSON.
  const icon = crypto.randomBytes(1 << 20)
  fs.mkdirSync(path.dirname(path.join(fixture.project, ICON)), { recursive: true })
  fs.writeFileSync(path.join(fixture.project, ICON), icon)
  const iconSize = `data:image/png;base64,${icon.toString('base64')}`.length
  const images = Array.from({ length: LOOPS }, (_, l) => {
    const p = path.join(fixture.home, `images/loop-${l}.png`)
    fs.mkdirSync(path.dirname(p), { recursive: true })
    // Long enough that the shell sends each once and then by reference,
    // more of them than it keeps, so they keep taking each other's place.
    fs.writeFileSync(p, Buffer.concat([Buffer.from(`picture of loop ${l}`), crypto.randomBytes(96 << 10)]))
    return p
  })
  const app = await App.start({
    home: fixture.home,
    env: { ...fixture.env, BENCH_SECONDS: '3600', BENCH_LINES_PER_SECOND: '200' },
  })
  try {
    await app.record('build:done')
    // The log lines that reach the page, counted (keeping them all would
    // weigh on the page more than the calls do), and whether they came in order.
    await app.execute(`
      const log = (window.__log = {count: 0, last: -1, back: null})
      const deliver = window.__kelpmoor.deliver
      window.__kelpmoor.deliver = (events) => {
        for (const [name, payload] of events) {
          const n = name === 'build:log' && /line (\\d+) of/.exec(payload.line)?.[1]
          if (!n) continue
          if (Number(n) <= log.last && !log.back) log.back = [log.last, Number(n)]
          log.last = Number(n)
          log.count++
        }
        deliver(events)
      }`)
    await app.execute(
      `window.__kelpmoor.invoke('start_build', {request: {projectPath: arguments[0], targets: ['apk']}})`,
      fixture.project,
    )
    await waitFor(async () => (await app.execute('return window.__log.count')) > 100, 'the build log')
    const before = await app.execute('return window.__log.count')

    const started = Date.now()
    await app.execute(LOOP_SCRIPT, fixture.project, images, Math.ceil(CALLS / LOOPS), iconSize)
    // A fault or the app's end stops the wait at once.
    const outcome = await waitFor(
      async () => {
        const s = await app.execute('return {...window.__stress, faults: window.__stress.faults.slice(0, 20)}')
        return (s.done === LOOPS || s.faults.length || !app.running()) && s
      },
      'the loops',
      30 * 60 * 1000,
    )
    assert.deepEqual(outcome.faults, [])
    assert.ok(app.running(), 'the app runs')
    const seconds = (Date.now() - started) / 1000
    assert.equal(outcome.settled, LOOPS * Math.ceil(CALLS / LOOPS))
    console.log(`${outcome.settled} calls in ${seconds.toFixed(1)} s; milliseconds by kind: ${JSON.stringify(outcome.ms)}`)

    // The log kept streaming, in order, while the calls ran.
    const log = await app.execute('return window.__log')
    assert.equal(log.back, null, 'log lines in order')
    assert.ok(log.count - before > 100, `${log.count - before} log lines during the calls`)

    await app.execute(`window.__kelpmoor.invoke('cancel_build')`)
    const [done] = await waitFor(async () => (await app.recorded('build:done')).length && app.recorded('build:done'), 'build:done')
    assert.equal(done.cancelled, true)
    assert.ok(app.running(), 'the app runs')
  } finally {
    await app.stop()
  }
})
