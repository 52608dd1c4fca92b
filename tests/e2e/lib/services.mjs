// Real services for the window tests: a gnome-keyring in the test's D-Bus
// session (the credential store of the API key), and an sshd on 127.0.0.1
// that logs in as the user the tests run as, made to look like a Mac.

import { execFile, spawn } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'
import { freePort, waitFor } from './app.mjs'
import { ROOT } from './page.mjs'

const run = promisify(execFile)

/** Starts gnome-keyring's secret service, unlocked, in the session of the test; returns its stop function. */
export async function startKeyring() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kelpmoor-keyring-'))
  const runtime = path.join(home, 'run')
  fs.mkdirSync(runtime, { mode: 0o700 })
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_RUNTIME_DIR: runtime },
    stdio: ['pipe', 'ignore', 'ignore'],
  })
  daemon.stdin.end('keyring-test-password')
  await waitFor(async () => {
    const { stdout } = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'])
    return stdout.includes('boolean true')
  }, 'the secret service', 20000)
  return async () => {
    daemon.kill('SIGTERM')
    if (daemon.exitCode === null) await new Promise((r) => daemon.once('exit', r))
    fs.rmSync(home, { recursive: true, force: true })
  }
}

/**
 * A chat-completions server on 127.0.0.1 whose every answer's content is
 * `content`. Returns {server, base (the API address), requests (each with
 * url, auth and the parsed body), stop}.
 */
export async function startChat(content) {
  const requests = []
  const server = http.createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      requests.push({ url: req.url, auth: req.headers.authorization, body: JSON.parse(body) })
      res.setHeader('content-type', 'application/json')
      res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] }))
    })
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return {
    base: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    stop: () => new Promise((r) => server.close(r)),
  }
}

/**
 * The client side in the app's home `home`: ssh reads its keys and known
 * hosts there (a small wrapper first on PATH hands it a configuration of its
 * own, since ssh takes "~" from the password database), and a stand-in
 * terminal emulator runs what it is given. Returns the app's environment.
 */
export function sshClient(home) {
  const ssh = path.join(home, '.ssh')
  const bin = path.join(home, 'test-bin')
  fs.mkdirSync(ssh, { recursive: true, mode: 0o700 })
  fs.mkdirSync(bin, { recursive: true })
  fs.writeFileSync(path.join(ssh, 'test_config'),
    `IdentityFile "${ssh}/id_ed25519"\nIdentitiesOnly yes\nUserKnownHostsFile "${ssh}/known_hosts"\nGlobalKnownHostsFile /dev/null\n`)
  fs.writeFileSync(path.join(bin, 'ssh'), '#!/bin/sh\nexec /usr/bin/ssh -F "$HOME/.ssh/test_config" "$@"\n', { mode: 0o755 })
  fs.symlinkSync(path.join(ROOT, 'tests/tools/terminal'), path.join(bin, 'x-terminal-emulator'))
  return {
    PATH: `${bin}:/usr/bin:/bin`,
    // No login shell to import: the children's search path is PATH's.
    SHELL: '/nonexistent/shell',
    SSH_AUTH_SOCK: '',
    TERMINAL: '',
    XDG_CURRENT_DESKTOP: '',
    KMB_TERMINAL_LOG: path.join(home, 'terminal.log'),
  }
}

/**
 * sshd in the foreground on a free port of 127.0.0.1: key logins only, for
 * the user the tests run as, with HOME `mac` whose ~/bin holds the stand-ins
 * of the Mac's tools. Returns {port, authorizedKeys, stop}.
 */
export async function startMac(dir, mac) {
  fs.mkdirSync(dir, { recursive: true })
  fs.mkdirSync(path.join(mac, '.ssh'), { recursive: true })
  fs.mkdirSync(path.join(mac, 'bin'), { recursive: true })
  fs.mkdirSync(path.join(mac, 'development/flutter/bin'), { recursive: true })
  for (const tool of ['sw_vers', 'xcodebuild', 'pod']) fs.symlinkSync(path.join(ROOT, 'tests/tools', tool), path.join(mac, 'bin', tool))
  fs.symlinkSync(path.join(ROOT, 'tests/tools/flutter'), path.join(mac, 'development/flutter/bin/flutter'))
  fs.writeFileSync(path.join(mac, '.bash_profile'), 'export PATH="$HOME/bin:$PATH"\n')
  fs.mkdirSync('/run/sshd', { recursive: true })
  await run('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', path.join(dir, 'host_key')])
  const port = await freePort()
  const authorizedKeys = path.join(mac, '.ssh/authorized_keys')
  fs.writeFileSync(path.join(dir, 'sshd_config'), [
    `Port ${port}`, 'ListenAddress 127.0.0.1', `HostKey ${path.join(dir, 'host_key')}`, 'PidFile none',
    `AuthorizedKeysFile ${authorizedKeys}`, 'PermitRootLogin prohibit-password', 'StrictModes no', 'UsePAM no',
    'PasswordAuthentication no', 'KbdInteractiveAuthentication no', `SetEnv HOME=${mac} SHELL=/bin/bash`, '',
  ].join('\n'))
  const sshd = spawn('/usr/sbin/sshd', ['-D', '-f', path.join(dir, 'sshd_config'), '-E', path.join(dir, 'sshd.log')], { stdio: 'ignore' })
  await waitFor(() => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true) })
    s.on('error', () => resolve(false))
  }), 'sshd', 20000)
  return {
    port,
    authorizedKeys,
    stop: async () => {
      sshd.kill('SIGTERM')
      if (sshd.exitCode === null) await new Promise((r) => sshd.once('exit', r))
    },
  }
}
