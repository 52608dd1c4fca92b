// The installer's download hosts on 127.0.0.1: one HTTPS server answers for
// the Flutter storage mirror (release index, SDK archive) and for Google's
// Android repository (manifest, command-line tools), with a certificate of
// the test's own authority. The app's real curl reaches it through a curl
// configuration in the home (`curlrc`), so nothing else of the app changes.

import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import https from 'node:https'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { FLUTTER, ROOT } from './page.mjs'

const FLUTTER_HOST = 'storage.flutter-io.cn'
const ANDROID_HOST = 'dl.google.com'
const RELEASES = '/flutter_infra_release/releases/'
const FLUTTER_ARCHIVE = 'stable/linux/flutter_linux_3.27.1-stable.tar.xz'
export const FLUTTER_INDEX = `${RELEASES}releases_linux.json`
export const FLUTTER_DOWNLOAD = RELEASES + FLUTTER_ARCHIVE
const TOOLS_ARCHIVE = 'commandlinetools-linux-13114758_latest.zip'
export const ANDROID_MANIFEST = '/android/repository/repository2-1.xml'
export const ANDROID_DOWNLOAD = `/android/repository/${TOOLS_ARCHIVE}`

const sha = (algorithm, data) => crypto.createHash(algorithm).update(data).digest('hex')

// A certificate authority and a server certificate it signed for both hosts.
function makeCertificates(dir) {
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] })
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
  const f = (name) => path.join(dir, name)
  fs.writeFileSync(f('server.ext'), `subjectAltName=DNS:${FLUTTER_HOST},DNS:${ANDROID_HOST}\nbasicConstraints=CA:FALSE\n`)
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

// The command-line tools as Google serves them: cmdline-tools/bin/sdkmanager
// (the stand-in) in a zip.
function makeToolsArchive(dir) {
  const tree = path.join(dir, 'tools')
  fs.mkdirSync(path.join(tree, 'cmdline-tools/bin'), { recursive: true })
  fs.copyFileSync(path.join(ROOT, 'tests/tools/sdkmanager'), path.join(tree, 'cmdline-tools/bin/sdkmanager'))
  const archive = path.join(dir, 'tools.zip')
  execFileSync('zip', ['-q', '-r', archive, 'cmdline-tools'], { cwd: tree })
  return fs.readFileSync(archive)
}

// A port on 127.0.0.1 where nothing listens: taken from the system, then let go.
async function refusedPort() {
  const probe = net.createServer()
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve))
  const { port } = probe.address()
  await new Promise((resolve) => probe.close(resolve))
  return port
}

/**
 * Starts the mirror. Returns {curlrc (the text of a .curlrc that sends both
 * hosts here), offlineCurlrc (one that sends them to a port that refuses
 * every connection, as without network), requests (the paths asked for, in
 * order), hold(path) (keeps the answers for that path back until the function
 * it returns is called), stop}.
 */
export async function startMirror() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelpmoor-e2e-mirror-'))
  const certs = makeCertificates(dir)
  const sdk = makeSdkArchive(dir)
  const tools = makeToolsArchive(dir)
  const index = JSON.stringify({
    current_release: { stable: 's' },
    releases: [{ hash: 's', channel: 'stable', version: '3.27.1', dart_sdk_arch: 'x64', archive: FLUTTER_ARCHIVE, sha256: sha('sha256', sdk) }],
  })
  const manifest = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sdk:sdk-repository xmlns:sdk="http://schemas.android.com/sdk/android/repo/repository2/03">
  <remotePackage path="cmdline-tools;latest">
    <archives>
      <archive><complete><size>${tools.length}</size><checksum type="sha1">${sha('sha1', tools)}</checksum><url>${TOOLS_ARCHIVE}</url></complete><host-os>linux</host-os></archive>
    </archives>
  </remotePackage>
</sdk:sdk-repository>
`
  const bodies = { [FLUTTER_INDEX]: index, [FLUTTER_DOWNLOAD]: sdk, [ANDROID_MANIFEST]: manifest, [ANDROID_DOWNLOAD]: tools }
  const held = new Map()
  const requests = []
  const server = https.createServer({ cert: certs.cert, key: certs.key }, async (req, res) => {
    requests.push(req.url)
    await held.get(req.url)?.promise
    if (!(req.url in bodies)) {
      res.statusCode = 404
      return res.end('not found')
    }
    res.end(bodies[req.url])
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  const curlrc = (to) =>
    [`cacert = "${certs.ca}"`, ...[FLUTTER_HOST, ANDROID_HOST].map((h) => `connect-to = "${h}:443:127.0.0.1:${to}"`), ''].join('\n')
  return {
    curlrc: curlrc(port),
    offlineCurlrc: curlrc(await refusedPort()),
    requests,
    hold(url) {
      let release
      const promise = new Promise((resolve) => (release = resolve))
      held.set(url, { promise, release })
      return () => {
        held.delete(url)
        release()
      }
    },
    async stop() {
      for (const { release } of held.values()) release()
      server.closeAllConnections()
      await new Promise((resolve) => server.close(resolve))
      fs.rmSync(dir, { recursive: true, force: true })
    },
  }
}

/**
 * The app's environment for an installation from the mirror in `home` (which
 * holds the mirror's .curlrc): curl reads its configuration there, the login
 * shell is bash, and the temporary folder is the home's tmp.
 */
export function installEnv(home) {
  const tmp = path.join(home, 'tmp')
  fs.mkdirSync(tmp, { recursive: true })
  return { CURL_HOME: home, SHELL: '/bin/bash', TMPDIR: tmp, ANDROID_HOME: '', ANDROID_SDK_ROOT: '', JAVA_HOME: '' }
}

/**
 * Asserts what the Android SDK installer leaves in `sdk`: the command-line
 * tools from the mirror, the accepted licence and platform-tools from the
 * SDK manager.
 */
export function assertAndroidSdk(sdk) {
  assert.ok(fs.statSync(path.join(sdk, 'cmdline-tools/latest/bin/sdkmanager')).isFile())
  assert.ok(fs.statSync(path.join(sdk, 'licenses/android-sdk-license')).isFile())
  assert.ok(fs.statSync(path.join(sdk, 'platform-tools/adb')).isFile())
}

/** What the installer left in the temporary folder of `installEnv`: nothing, when all is well. */
export function scratchLeft(home) {
  return fs.readdirSync(path.join(home, 'tmp')).filter((n) => n.startsWith('vellacor-'))
}
