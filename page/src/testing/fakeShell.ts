// A stand-in for the shell module in unit tests: commands answer from a table
// of handlers (a handler that throws a text rejects the call with it), events
// are delivered with `emit`, and the dialogs and opener are spies.
import { vi } from 'vitest'

type Handler = (args: Record<string, unknown>) => unknown

export const handlers: Record<string, Handler> = {}
export const calls: { cmd: string; args: Record<string, unknown> }[] = []
const listeners = new Map<string, ((payload: unknown) => void)[]>()

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  calls.push({ cmd, args })
  const handler = handlers[cmd]
  if (!handler) return Promise.reject(`no handler for ${cmd}`)
  try {
    return Promise.resolve(handler(args) as T)
  } catch (failure) {
    return Promise.reject(failure)
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const list = listeners.get(event) ?? []
  const entry = handler as (payload: unknown) => void
  list.push(entry)
  listeners.set(event, list)
  return Promise.resolve(() => {
    const at = list.indexOf(entry)
    if (at >= 0) list.splice(at, 1)
  })
}

export function emit(event: string, payload: unknown): void {
  for (const handler of listeners.get(event) ?? []) handler(payload)
}

export function onDragDrop(handler: (event: { type: string; paths: string[] }) => void): Promise<() => void> {
  return listen('shell:drag-drop', handler)
}

export const openDialog = vi.fn(async (): Promise<string | string[] | null> => null)
export const saveDialog = vi.fn(async (): Promise<string | null> => null)
export const message = vi.fn(async () => undefined)
export const ask = vi.fn(async () => true)
export const confirm = vi.fn(async () => true)
export const openUrl = vi.fn(async () => undefined)
export const openPath = vi.fn(async () => undefined)
export const revealItemInDir = vi.fn(async () => undefined)

export function callsOf(cmd: string) {
  return calls.filter((c) => c.cmd === cmd).map((c) => c.args)
}

export function resetShell(): void {
  for (const key of Object.keys(handlers)) delete handlers[key]
  calls.length = 0
  for (const spy of [openDialog, saveDialog, message, ask, confirm, openUrl, openPath, revealItemInDir]) spy.mockClear()
}
