// The page's one way to the native shell. Every view calls the back end,
// listens to its events and uses dialogs and the opener through this module;
// nothing else touches `window.webkit`.
//
// Wire format: each call is posted as one JSON text,
// `window.webkit.messageHandlers.ipc.postMessage('{"id":N,"cmd":…,"args":{…}}')`
// (so only plain data crosses, whatever proxies the views hand in). The
// shell answers by calling `window.__kelpmoor.answer([[id, ok, text], ...])`:
// `text` is the command's JSON result, which this module parses (keeping the
// back end's key order), or the failure message. A long string the page was
// sent before comes again as a reference: the shell cuts long string values
// out of the text, puts "\u0000" and the cut's index in their place, and adds
// `[[slot, fresh], ...]`, one per cut: `fresh` is a string to keep in `slot`,
// or null for the one kept there (both ends forget the slots with the page).
// A message the shell cannot
// read is rejected at once. Names starting with "shell:" are the shell's own
// functions (dialogs, opener, ready). The shell delivers events by calling
// `window.__kelpmoor.deliver([[name, payload], ...])` in emission order, and
// holds them back until this module says "shell:ready". Outside callers may
// post a plain `{cmd, args}` object instead and get the value as the answer
// of the message itself.

type Listener = (payload: unknown) => void

interface IpcHandler {
  postMessage(message: string): Promise<unknown>
}

/**
 * One answer of the shell: the call's id, whether it succeeded, its JSON text
 * or failure message, and the long strings cut out of the text.
 */
export type Answer = [number, boolean, string] | [number, boolean, string, Cut[]]

/** A long string of an answer: its slot and, when it is new, the string. */
export type Cut = [number, string | null]

declare global {
  interface Window {
    webkit?: { messageHandlers: { ipc: IpcHandler } }
    __kelpmoor?: {
      deliver(events: [string, unknown][]): void
      answer(answers: Answer[]): void
      invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
    }
  }
}

// The listeners of each event. A list is never changed in place but
// replaced, so that delivering a batch of thousands of log lines walks the
// lists as they stand without copying one per event, and a listener that
// subscribes or unsubscribes during delivery changes only later events.
const listeners = new Map<string, readonly Listener[]>()

/** Calls one listener per event, in order; a throwing listener does not stop the others. */
function deliver(events: [string, unknown][]): void {
  for (const [name, payload] of events) {
    const list = listeners.get(name)
    if (!list) continue
    for (const listener of list) {
      try {
        listener(payload)
      } catch (e) {
        console.error(`listener of ${name} failed`, e)
      }
    }
  }
}

interface Waiting {
  cmd: string
  resolve(value: unknown): void
  reject(reason: string): void
}

// The calls that wait for their answer, by id. An entry leaves the map when
// its call settles, so each call settles once.
const waiting = new Map<number, Waiting>()
let lastId = 0

function settle(id: number): Waiting | undefined {
  const call = waiting.get(id)
  waiting.delete(id)
  return call
}

// The long strings of earlier answers, by the shell's slot.
const kept: (string | undefined)[] = []

/**
 * The strings of an answer's cuts, by placeholder, taking the fresh ones
 * into their slots; null when one is missing or not a string. Every cut is
 * taken, whatever becomes of the call, so the slots stay as the shell counts
 * them.
 */
function takeCuts(cuts: Cut[]): Map<string, string> | null {
  const strings = new Map<string, string>()
  let whole = true
  cuts.forEach(([slot, fresh], i) => {
    if (fresh !== null) kept[slot] = typeof fresh === 'string' ? fresh : undefined
    const value = kept[slot]
    if (value === undefined) whole = false
    else strings.set(`\u0000${i}`, value)
  })
  return whole ? strings : null
}

function parse(text: string, strings: Map<string, string> | null): unknown {
  if (!strings) return JSON.parse(text)
  return JSON.parse(text, (_key, value: unknown) =>
    typeof value === 'string' && value.charCodeAt(0) === 0 ? (strings.get(value) ?? value) : value,
  )
}

/** Settles each answered call; an answer that is not JSON fails its call. */
function answer(answers: Answer[]): void {
  for (const [id, ok, text, cuts] of answers) {
    const strings = cuts ? takeCuts(cuts) : null
    const call = settle(id)
    if (!call) continue
    if (!ok) {
      call.reject(text)
      continue
    }
    let value: unknown
    try {
      if (cuts && !strings) throw new Error('a long string it refers to is missing')
      value = parse(text, strings)
    } catch (e) {
      call.reject(`the answer of ${call.cmd} is not JSON: ${reason(e)}`)
      continue
    }
    call.resolve(value)
  }
}

/** The text of a failure: the back end's message as it stands. */
function reason(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  return String(e)
}

// What JSON.stringify would drop or turn into something else without a word.
function plain(this: unknown, key: string, value: unknown): unknown {
  const kind = typeof value
  if (kind === 'function' || kind === 'symbol' || kind === 'bigint')
    throw new TypeError(`${key ? `\`${key}\`` : 'the value'} is a ${kind}`)
  return value
}

/**
 * Calls a command of the back end (or a "shell:" function). Resolves with
 * its JSON result; rejects with the back end's message as a plain string.
 * Arguments that cannot be sent as JSON (a cycle, a function) reject at once.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = window.webkit?.messageHandlers?.ipc
  if (!ipc) return Promise.reject('the native shell is not available')
  const id = ++lastId
  let text: string
  try {
    text = JSON.stringify({ id, cmd, args }, plain)
  } catch (e) {
    return Promise.reject(`the arguments of ${cmd} cannot be sent: ${reason(e)}`)
  }
  return new Promise<T>((resolve, reject) => {
    waiting.set(id, { cmd, resolve: resolve as (value: unknown) => void, reject })
    try {
      ipc.postMessage(text).catch((e: unknown) => settle(id)?.reject(reason(e)))
    } catch (e) {
      settle(id)?.reject(reason(e))
    }
  })
}

window.__kelpmoor = { deliver, answer, invoke }

/** Subscribes to a named event; resolves with the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const listener = handler as Listener
  listeners.set(event, [...(listeners.get(event) ?? []), listener])
  return Promise.resolve(() => {
    const current = listeners.get(event) ?? []
    const i = current.indexOf(listener)
    if (i >= 0) listeners.set(event, [...current.slice(0, i), ...current.slice(i + 1)])
  })
}

export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave'
  paths: string[]
}

/** Drags of files and folders over the window; a drop carries the dropped paths. */
export function onDragDrop(handler: (event: DragDropEvent) => void): Promise<() => void> {
  return listen<DragDropEvent>('shell:drag-drop', handler)
}

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  defaultPath?: string
  directory?: boolean
  multiple?: boolean
  filters?: DialogFilter[]
}

/** A file or folder picker: a path, a list of paths (multiple), or null when cancelled. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke('shell:open_dialog', { ...options })
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}

/** A save dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke('shell:save_dialog', { ...options })
}

export interface MessageOptions {
  title?: string
  kind?: 'info' | 'warning' | 'error'
}

/** A message box with one button, 确定. */
export function message(text: string, options: MessageOptions = {}): Promise<void> {
  return invoke<null>('shell:message', { ...options, text, buttons: 'ok' }).then(() => undefined)
}

/** A question with 是 / 否: true for 是. */
export function ask(text: string, options: MessageOptions = {}): Promise<boolean> {
  return invoke<boolean>('shell:message', { ...options, text, buttons: 'yesno' })
}

/** A question with 确定 / 取消: true for 确定. */
export function confirm(text: string, options: MessageOptions = {}): Promise<boolean> {
  return invoke<boolean>('shell:message', { ...options, text, buttons: 'okcancel' })
}

/** Opens a link in the browser; only http, https, mailto and tel are allowed, others are rejected. */
export function openUrl(url: string): Promise<void> {
  return invoke<null>('shell:open_url', { url }).then(() => undefined)
}

/** Opens a file or folder with the system's default application. */
export function openPath(path: string): Promise<void> {
  return invoke<null>('shell:open_path', { path }).then(() => undefined)
}

/** Shows a file selected in the file manager (or opens its folder). */
export function revealItemInDir(path: string): Promise<void> {
  return invoke<null>('shell:reveal', { path }).then(() => undefined)
}

// The shell holds events back until the page can take them.
void invoke('shell:ready').catch(() => {})
