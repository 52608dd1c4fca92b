// The page's one link to the native shell: command calls with a reply, events
// delivered in batches, dropped paths, dialogs and the opener. No other module
// touches window.webkit.

type Handler = (payload: unknown) => void

interface IpcHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } }
    __kelpmoor?: { deliver(events: [string, unknown][]): void }
  }
}

const listeners = new Map<string, Handler[]>()

window.__kelpmoor = {
  deliver(events) {
    for (const [name, payload] of events) {
      for (const handler of listeners.get(name) ?? []) handler(payload)
    }
  },
}

function post(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const ipc = window.webkit?.messageHandlers?.ipc
  if (!ipc) return Promise.reject(new Error('未连接到应用'))
  return ipc.postMessage({ cmd, args })
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return post(cmd, args ?? {}).then(
    (value) => value as T,
    (error: unknown) => {
      throw error instanceof Error ? error.message : typeof error === 'string' ? error : String(error)
    },
  )
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const list = listeners.get(event) ?? []
  const entry = handler as Handler
  list.push(entry)
  listeners.set(event, list)
  return Promise.resolve(() => {
    const current = listeners.get(event)
    if (!current) return
    const at = current.indexOf(entry)
    if (at >= 0) current.splice(at, 1)
  })
}

export interface DragDropEvent { type: 'enter' | 'over' | 'drop' | 'leave'; paths: string[] }

export function onDragDrop(handler: (event: DragDropEvent) => void): Promise<() => void> {
  return listen<DragDropEvent>('shell:drag-drop', handler)
}

export interface DialogFilter { name: string; extensions: string[] }
export interface OpenDialogOptions { title?: string; defaultPath?: string; directory?: boolean; multiple?: boolean; filters?: DialogFilter[] }

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke('shell:open_dialog', { ...options })
}

export interface SaveDialogOptions { title?: string; defaultPath?: string; filters?: DialogFilter[] }

export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke('shell:save_dialog', { ...options })
}

export interface MessageOptions { title?: string; kind?: 'info' | 'warning' | 'error' }

export function message(text: string, options?: MessageOptions): Promise<void> {
  return invoke<unknown>('shell:message', { text, buttons: 'ok', ...options }).then(() => undefined)
}

export function ask(text: string, options?: MessageOptions): Promise<boolean> {
  return invoke<unknown>('shell:message', { text, buttons: 'yes-no', ...options }).then((answer) => answer === true)
}

export function confirm(text: string, options?: MessageOptions): Promise<boolean> {
  return invoke<unknown>('shell:message', { text, buttons: 'ok-cancel', ...options }).then((answer) => answer === true)
}

export function openUrl(url: string): Promise<void> {
  if (!/^(https?:|mailto:|tel:)/i.test(url)) return Promise.reject(`不支持打开此链接: ${url}`)
  return invoke<unknown>('shell:open_url', { url }).then(() => undefined)
}

export function openPath(path: string): Promise<void> {
  return invoke<unknown>('shell:open_path', { path }).then(() => undefined)
}

export function revealItemInDir(path: string): Promise<void> {
  return invoke<unknown>('shell:reveal', { path }).then(() => undefined)
}

// The shell buffers events until the page says it is ready.
post('shell:ready', {}).catch(() => undefined)
