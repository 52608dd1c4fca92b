// Keystores for the signing views' tests, made and read by the real keytool,
// and the fingerprints panel as the page shows it.

import { execFile } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { promisify } from 'node:util'

const run = promisify(execFile)

/** A PKCS12 keystore with one private key per alias, made by keytool. */
export async function keystore(file, password, aliases) {
  fs.mkdirSync(path.dirname(file), { recursive: true })
  for (const alias of aliases)
    await run('keytool', [
      '-genkeypair', '-keystore', file, '-storetype', 'PKCS12', '-storepass', password, '-alias', alias,
      '-keyalg', 'RSA', '-keysize', '2048', '-validity', '3650', '-dname', `CN=${alias}, O=Kelp`,
    ])
}

/** The SHA1 fingerprint keytool gives for one alias. */
export async function sha1(file, password, alias) {
  const { stdout } = await run('keytool', ['-list', '-v', '-keystore', file, '-storepass', password, '-alias', alias])
  return /SHA1:\s*(\S+)/.exec(stdout)[1]
}

/** The rows of the fingerprints panel under `css`: label → value, or null without a panel. */
export function fingerprints(app, css) {
  return app.execute(
    `const panel = document.querySelector(arguments[0] + ' .fingerprints')
     if (!panel) return null
     const labels = [...panel.querySelectorAll('.label')].map((e) => e.textContent.trim())
     const values = [...panel.querySelectorAll('.value .mono')].map((e) => e.textContent.trim())
     return Object.fromEntries(labels.map((l, i) => [l, values[i]]))`,
    css,
  )
}
