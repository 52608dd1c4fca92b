// The page's one way to the native shell. Every view calls the back end,
// listens to its events and uses dialogs and the opener through this module;
// nothing else touches `window.webkit`.
//
// Wire format: `window.webkit.messageHandlers.ipc.postMessage({cmd, args})`
// returns a Promise of the command's JSON result. Names starting with
// "shell:" are the shell's own functions (dialogs, opener, ready). The shell
// delivers events by calling `window.__kelpmoor.deliver([[name, payload], ...])`
// in emission order, and holds them back until this module says "shell:ready".

type Listener = (payload: unknown) => void

interface IpcHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers: { ipc: IpcHandler } }
    __kelpmoor?: { deliver(events: [string, unknown][]): void }
  }
}

const listeners = new Map<string, Listener[]>()

/** Calls one listener per event, in order; a throwing listener does not stop the others. */
function deliver(events: [string, unknown][]): void {
  for (const [name, payload] of events) {
    for (const listener of listeners.get(name)?.slice() ?? []) {
      try {
        listener(payload)
      } catch (e) {
        console.error(`listener of ${name} failed`, e)
      }
    }
  }
}

window.__kelpmoor = { deliver }

function post(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const ipc = window.webkit?.messageHandlers?.ipc
  if (!ipc) return Promise.reject(new Error('the native shell is not available'))
  return ipc.postMessage({ cmd, args })
}

/** The text of a failure: the back end's message as it stands. */
function reason(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  return String(e)
}

/**
 * Calls a command of the back end (or a "shell:" function). Resolves with
 * its JSON result; rejects with the back end's message as a plain string.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return post(cmd, args).then(
    (value) => value as T,
    (e) => Promise.reject(reason(e)),
  )
}

/** Subscribes to a named event; resolves with the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const listener = handler as Listener
  const list = listeners.get(event) ?? []
  list.push(listener)
  listeners.set(event, list)
  return Promise.resolve(() => {
    const current = listeners.get(event)
    const i = current?.indexOf(listener) ?? -1
    if (current && i >= 0) current.splice(i, 1)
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
void post('shell:ready', {}).catch(() => {})
