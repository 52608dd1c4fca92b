// A small W3C WebDriver client for WebKitWebDriver: sessions, scripts,
// elements and screenshots. Node's fetch, no packages.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? JSON.stringify(value)}`)
    this.error = value?.error
  }
}

export class Session {
  constructor(base, id) {
    this.base = base
    this.id = id
  }

  async request(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: body ? { 'content-type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    })
    const json = await res.json()
    if (!res.ok) throw new WebDriverError(res.status, json.value)
    return json.value
  }

  /** Runs `script` (a function body) in the page with `args`; returns its value. */
  execute(script, ...args) {
    return this.request('POST', '/execute/sync', { script, args })
  }

  /** Runs an async script: the last argument is the callback that ends it. */
  executeAsync(script, ...args) {
    return this.request('POST', '/execute/async', { script, args })
  }

  async find(css) {
    const value = await this.request('POST', '/element', { using: 'css selector', value: css })
    return value[ELEMENT]
  }

  text(element) {
    return this.request('GET', `/element/${element}/text`)
  }

  /** The element's rectangle in CSS pixels of the page. */
  rect(element) {
    return this.request('GET', `/element/${element}/rect`)
  }

  title() {
    return this.request('GET', '/title')
  }

  /** A PNG of the page as the web view shows it. */
  async screenshot() {
    return Buffer.from(await this.request('GET', '/screenshot'), 'base64')
  }

  closeWindow() {
    return this.request('DELETE', '/window')
  }

  async end() {
    await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' }).catch(() => {})
  }
}

/** Starts a session with the given capabilities on the driver at `base`. */
export async function newSession(base, capabilities) {
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ capabilities: { alwaysMatch: capabilities } }),
  })
  const json = await res.json()
  if (!res.ok) throw new WebDriverError(res.status, json.value)
  return new Session(base, json.value.sessionId)
}
