// Opening a project as the page sees it: the page's own calls when the user
// opens a project (load_project, then get_settings), each through the page's
// bridge module (window.__kelpmoor.invoke), timed in the real window of the
// app given, against the round trip of a trivial command (cancel_build with
// no job) in pairs whose order alternates; each figure of a pair is the mean
// of 10 calls in a row. A long string the page holds from an earlier answer
// (the icon's data URL) is not carried again; beside the figures, what the
// first open of a project costs, when it is: load_project of five copies of
// the project in turn, each with an icon of its own, and read_image of the
// icon, a task-pool command whose own work is only reading and encoding the
// file (called again and again, so its answer is held after the first). The
// project is a generated Flutter project of about 7,800 files (lib/, test/,
// assets/, android/, ios/, macos/, web/) with a 1024 px app icon; the
// settings hold 12 recent projects with their preferences and an API key in a
// real gnome-keyring. Prints medians; passes or fails nothing.
//
//   tests/e2e/display-session node bench/open_project.mjs APP [PAIRS]

import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { App, makeHome } from '../tests/e2e/lib/app.mjs'
import { ROOT } from '../tests/e2e/lib/page.mjs'
import { startKeyring } from '../tests/e2e/lib/services.mjs'

const binary = process.argv[2] ? path.resolve(process.argv[2]) : undefined
if (!binary || !fs.existsSync(binary)) {
  console.error('usage: node bench/open_project.mjs APP [PAIRS]')
  process.exit(2)
}
const pairs = Number(process.argv[3] ?? 40)

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, text)
}

// A Flutter project of the shape of a large app: the Kotlin fixture's
// platform files, then many sources, tests, assets and platform files.
function makeProject(dir) {
  fs.cpSync(path.join(ROOT, 'tests/fixtures/kotlin_app'), dir, { recursive: true })
  let files = 0
  const many = (folder, count, name, text) => {
    for (let i = 0; i < count; i++) write(path.join(dir, folder(i), name(i)), text(i))
    files += count
  }
  const dart = (i) => `import 'package:flutter/widgets.dart';\n\nclass Widget${i} extends StatelessWidget {\n  const Widget${i}({super.key});\n  @override\n  Widget build(BuildContext context) => const SizedBox(width: ${i});\n}\n`
  many((i) => `lib/src/feature${i % 60}/${['model', 'view', 'widgets', 'ui'][i % 4]}`, 3000, (i) => `part_${i}.dart`, dart)
  many((i) => `test/feature${i % 60}`, 900, (i) => `part_${i}_test.dart`, (i) => `void main() { /* ${i} */ }\n`)
  many((i) => `assets/images/set${i % 40}`, 1500, (i) => `image_${i}.svg`, (i) => `<svg width="${i}"/>\n`)
  many((i) => `assets/i18n/${i % 30}`, 600, (i) => `strings_${i}.arb`, (i) => `{"key${i}": "value ${i}"}\n`)
  many((i) => `android/app/src/main/res/${['drawable', 'mipmap-hdpi', 'mipmap-xhdpi', 'values', 'raw'][i % 5]}`, 500, (i) => `res_${i}.xml`, (i) => `<resources><!-- ${i} --></resources>\n`)
  many((i) => `android/app/src/main/kotlin/org/example/app/m${i % 10}`, 200, (i) => `K${i}.kt`, (i) => `package org.example.app\nclass K${i}\n`)
  many((i) => `ios/Runner/Assets.xcassets/Image${i % 100}.imageset`, 600, (i) => `img_${i}.json`, (i) => `{"images":[${i}]}\n`)
  many((i) => `ios/Runner/l10n/${i % 30}.lproj`, 300, (i) => `InfoPlist_${i}.strings`, (i) => `"k${i}" = "v";\n`)
  many((i) => `macos/Runner/m${i % 10}`, 100, (i) => `m_${i}.swift`, (i) => `// ${i}\n`)
  many((i) => `web/icons/w${i % 5}`, 50, (i) => `w_${i}.txt`, (i) => `${i}\n`)
  const icon = makeIcon(dir, 7)
  files += 1
  const all = Number(execFileSync('sh', ['-c', `find "${dir}" -type f | wc -l`]).toString())
  return { files: all, icon: fs.statSync(icon).size, iconPath: icon }
}

// The app icon: a noisy 1024 px picture, about as large as a real one.
function makeIcon(dir, seed) {
  const icon = path.join(dir, 'ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png')
  fs.mkdirSync(path.dirname(icon), { recursive: true })
  execFileSync('convert', ['-seed', String(seed), '-size', '1024x1024', 'plasma:steelblue-gold', '-blur', '0x4', '-depth', '8', '-posterize', '24', icon])
  return icon
}

const home = makeHome()
const project = path.join(home, 'projects', 'lichess_mobile')
const made = makeProject(project)
// Copies with icons of their own: opened in turn, each answer carries its
// icon whole (the page keeps fewer long strings than five), as on the first
// open of a project.
const others = Array.from({ length: 4 }, (_, i) => {
  const copy = path.join(home, 'projects', `lichess_copy_${i}`)
  fs.cpSync(project, copy, { recursive: true })
  makeIcon(copy, 8 + i)
  return copy
})
const recent = [project, ...Array.from({ length: 11 }, (_, i) => path.join(home, 'projects', `app_${i}`))]
const prefs = Object.fromEntries(
  recent.map((p) => [p, { build: { targets: ['apk', 'aab'], clean: true, pubGet: true, outputDir: '' }, endpoints: { presets: [{ name: '测试', map: { 'https://a.example/v1': 'https://b.example/v1' } }] }, icons: { platforms: ['android', 'ios'] } }]),
)
write(path.join(home, '.local/share/kelpmoor/settings.json'), JSON.stringify({ recentProjects: recent, projectPrefs: prefs }))

const stopKeyring = await startKeyring()
const app = await App.start({ binary, home })
const median = (v) => {
  const s = v.slice().sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
try {
  // The user's API key, stored by the app itself.
  const stored = await app.session.executeAsync(
    `const done = arguments[0]
     const k = window.__kelpmoor
     k.invoke('get_settings').then((s) => { s.ai.apiKey = 'sk-bench'; return k.invoke('save_settings', {value: s}) })
       .then(() => done('ok'), (e) => done(String(e)))`,
  )
  if (stored !== 'ok') throw new Error(`storing the API key: ${stored}`)
  // The page's clock counts whole milliseconds: each figure of a pair is the
  // mean of ROUND calls in a row.
  const ROUND = 10
  const times = { anchor: [], open: [], load: [], whole: [], settings: [], image: [] }
  let answer = 0
  for (let done = 0; done < pairs; done += 2) {
    const got = await app.session.executeAsync(
      `const [path, others, icon, first, n, round, done] = arguments
       const k = window.__kelpmoor
       const timed = async (f) => {
         const t = performance.now()
         for (let i = 0; i < round; i++) await f()
         return (performance.now() - t) / round
       }
       const out = {anchor: [], open: [], load: [], whole: [], settings: [], image: [], answer: 0}
       const turn = [path, ...others]
       let next = 0
       const open = () => timed(async () => {
         await k.invoke('load_project', {path})
         await k.invoke('get_settings')
       })
       const anchor = () => timed(() => k.invoke('cancel_build'))
       ;(async () => {
         out.answer = JSON.stringify(await k.invoke('load_project', {path})).length
         for (let i = 0; i < n; i++) {
           if ((first + i) % 2) { out.open.push(await open()); out.anchor.push(await anchor()) }
           else { out.anchor.push(await anchor()); out.open.push(await open()) }
           out.load.push(await timed(() => k.invoke('load_project', {path})))
           out.whole.push(await timed(() => k.invoke('load_project', {path: turn[next++ % turn.length]})))
           out.settings.push(await timed(() => k.invoke('get_settings')))
           out.image.push(await timed(() => k.invoke('read_image', {path: icon})))
         }
       })().then(() => done(out), (e) => done({error: String(e)}))`,
      project,
      others,
      made.iconPath,
      done,
      Math.min(2, pairs - done),
      ROUND,
    )
    if (got.error) throw new Error(got.error)
    for (const key of Object.keys(times)) times[key].push(...got[key])
    answer = got.answer
  }
  const ratios = times.open.map((t, i) => t / times.anchor[i])
  console.log(`project: ${made.files} files, icon ${(made.icon / 1024).toFixed(0)} KiB; load_project answer ${(answer / 1024).toFixed(0)} KiB`)
  console.log(`medians of ${pairs} pairs (ms per call or open):`)
  console.log(`  anchor, cancel_build round trip:           ${median(times.anchor).toFixed(3)}`)
  console.log(`  open (load_project, then get_settings):    ${median(times.open).toFixed(3)}  (${median(ratios).toFixed(1)}x the anchor, median of the pairs)`)
  console.log(`  load_project alone:                        ${median(times.load).toFixed(3)}`)
  console.log(`  load_project, five projects in turn:       ${median(times.whole).toFixed(3)}  (each icon sent whole)`)
  console.log(`  get_settings alone:                        ${median(times.settings).toFixed(3)}`)
  console.log(`  read_image of the icon (carrying it):      ${median(times.image).toFixed(3)}`)
} finally {
  await app.stop()
  await stopKeyring()
}
