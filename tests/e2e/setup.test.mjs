// The home view's tool list on this host, and an installation started with a
// real click: the app's real curl fetches the Flutter release index and the
// SDK archive from a local HTTPS server (a certificate of the test's own
// authority, reached through a curl configuration in the home), the real tar
// unpacks it, and the list shows the new SDK.

import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import https from 'node:https'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { App, makeHome, waitFor } from './lib/app.mjs'
import { FLUTTER, shot, toasts, waitForPageText } from './lib/page.mjs'

const HOST = 'storage.flutter-io.cn'
const RELEASES = '/flutter_infra_release/releases/'
const ARCHIVE = 'stable/linux/flutter_linux_3.27.1-stable.tar.xz'

// A certificate authority and a server certificate it signed for the mirror.
function makeCertificates(dir) {
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] })
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
  const f = (name) => path.join(dir, name)
  fs.writeFileSync(f('server.ext'), `subjectAltName=DNS:${HOST}\nbasicConstraints=CA:FALSE\n`)
  openssl('req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2', '-subj', '/CN=e2e authority')
  openssl('req', ...ec, '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=e2e')
  openssl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-out', f('server.pem'), '-days', '2', '-extfile', f('server.ext'))
  return { ca: f('ca.pem'), cert: fs.readFileSync(f('server.pem')), key: fs.readFileSync(f('server.key')) }
}

// The SDK as the mirror serves it for Linux: flutter/bin/flutter in a tar.xz.
function makeSdkArchive(dir) {
  const tree = path.join(dir, 'sdk')
  fs.mkdirSync(path.join(tree, 'flutter/bin'), { recursive: true })
  fs.copyFileSync(FLUTTER, path.join(tree, 'flutter/bin/flutter'))
  const archive = path.join(dir, 'flutter.tar.xz')
  execFileSync('tar', ['-cJf', archive, '-C', tree, 'flutter'], { env: { ...process.env, XZ_OPT: '-0' } })
  return fs.readFileSync(archive)
}

describe('the tool list', () => {
  let dir, certs, server, port, archive
  const requests = []

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelpmoor-e2e-mirror-'))
    certs = makeCertificates(dir)
    archive = makeSdkArchive(dir)
    const sha256 = crypto.createHash('sha256').update(archive).digest('hex')
    const index = JSON.stringify({
      current_release: { stable: 's' },
      releases: [{ hash: 's', channel: 'stable', version: '3.27.1', dart_sdk_arch: 'x64', archive: ARCHIVE, sha256 }],
    })
    server = https.createServer({ cert: certs.cert, key: certs.key }, (req, res) => {
      requests.push(req.url)
      if (req.url === `${RELEASES}releases_linux.json`) return res.end(index)
      if (req.url === RELEASES + ARCHIVE) return res.end(archive)
      res.statusCode = 404
      res.end('not found')
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    port = server.address().port
  })

  after(async () => {
    await new Promise((resolve) => server.close(resolve))
    fs.rmSync(dir, { recursive: true, force: true })
  })

  test('offers what this host can install, and installs Flutter with one click', async () => {
    const home = makeHome({
      '.curlrc': `cacert = "${certs.ca}"\nconnect-to = "${HOST}:443:127.0.0.1:${port}"\n`,
      '.bash_profile': '# the user\'s own\n',
    })
    const tmp = path.join(home, 'tmp')
    fs.mkdirSync(tmp)
    const app = await App.start({
      home,
      env: { CURL_HOME: home, SHELL: '/bin/bash', TMPDIR: tmp, ANDROID_HOME: '', ANDROID_SDK_ROOT: '', JAVA_HOME: '' },
    })
    try {
      await waitForPageText(app, '环境检测')
      await app.waitForText('[data-tool="flutter"]')
      const rows = () =>
        app.execute(`return [...document.querySelectorAll('[data-tool]')].map((r) => [r.dataset.tool, !!r.querySelector('.mark.present')])`)
      // Only what can be installed here: no Xcode, no CocoaPods.
      assert.deepEqual(await rows(), [['flutter', false], ['jdk', true], ['android', false]])
      assert.equal((await app.text('.install-all'))?.trim(), '一键安装缺失项（2）')
      await shot(app, 'tools-linux')

      await app.click('[data-tool="flutter"] .install-one')
      await waitFor(async () => (await app.text('[data-tool="flutter"] .item-tag'))?.trim() === '完成', 'the Flutter tag', 60000)
      // The frame checks again once the job is done: the row is present now.
      await waitFor(async () => (await rows())[0][1], 'the Flutter row present', 30000)
      const flutter = path.join(home, 'development/flutter/bin/flutter')
      assert.equal(await app.text('[data-tool="flutter"] .tool-value'), flutter)
      assert.ok(fs.statSync(flutter).isFile())
      assert.deepEqual(requests.slice(-2), [`${RELEASES}releases_linux.json`, RELEASES + ARCHIVE])
      const log = await app.execute(`return [...document.querySelectorAll('.install-log .log-line')].map((l) => l.textContent)`)
      assert.ok(log.includes('✔ Flutter SDK 安装完成'), JSON.stringify(log))
      assert.ok(log.some((l) => l.startsWith('$ tar -xf /dev/fd/0 -C ')), JSON.stringify(log))
      assert.ok((await toasts(app)).length > 0)
      const profile = fs.readFileSync(path.join(home, '.bash_profile'), 'utf8')
      assert.ok(profile.startsWith("# the user's own\n# >>> Vellacor Flutter 环境 >>>\n"), profile)
      assert.ok(profile.includes(`export PATH="${path.join(home, 'development/flutter/bin')}:$PATH"`), profile)
      // Nothing stays in the temporary folder.
      assert.deepEqual(fs.readdirSync(tmp).filter((n) => n.startsWith('vellacor-')), [])
      await shot(app, 'tools-installed')
    } finally {
      await app.stop()
    }
  })
})
