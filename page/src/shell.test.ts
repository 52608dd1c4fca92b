import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { DragDropEvent } from './shell'

type Message = { cmd: string; args: Record<string, unknown> }

// A stand-in for WebKit's `ipc` handler: records every message and answers
// with `reply`, which may return a value or throw as the native side rejects.
let sent: Message[]
let reply: (m: Message) => unknown

async function loadShell() {
  vi.resetModules()
  sent = []
  reply = () => null
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: (m: Message) => {
          sent.push(m)
          try {
            return Promise.resolve(reply(m))
          } catch (e) {
            return Promise.reject(e)
          }
        },
      },
    },
  }
  return import('./shell')
}

const deliver = (events: [string, unknown][]) => window.__kelpmoor!.deliver(events)

describe('shell', () => {
  let shell: Awaited<ReturnType<typeof loadShell>>
  beforeEach(async () => {
    shell = await loadShell()
  })

  it('says once, when loaded, that the page is ready for events', () => {
    expect(sent).toEqual([{ cmd: 'shell:ready', args: {} }])
  })

  it('invokes a command with its arguments and resolves with the result', async () => {
    reply = (m) => ({ echoed: m.args })
    await expect(shell.invoke('get_settings')).resolves.toEqual({ echoed: {} })
    await expect(shell.invoke('load_project', { path: '/p' })).resolves.toEqual({ echoed: { path: '/p' } })
    expect(sent.slice(1).map((m) => m.cmd)).toEqual(['get_settings', 'load_project'])
  })

  it('rejects with the message as a plain string', async () => {
    reply = () => {
      throw new Error('invalid args `path` for command `load_project`: command load_project missing required key path')
    }
    const e = await shell.invoke('load_project').catch((e: unknown) => e)
    expect(e).toBe('invalid args `path` for command `load_project`: command load_project missing required key path')
  })

  it('rejects with a string when there is no native shell', async () => {
    window.webkit = undefined
    await expect(shell.invoke('get_settings')).rejects.toBe('the native shell is not available')
  })

  it('delivers events in order to the listeners of each name', async () => {
    const seen: string[] = []
    await shell.listen<number>('build:log', (n) => seen.push(`a${n}`))
    await shell.listen<number>('build:log', (n) => seen.push(`b${n}`))
    await shell.listen<boolean>('setup:done', (ok) => seen.push(`done ${ok}`))
    deliver([
      ['build:log', 1],
      ['setup:done', true],
      ['other', 0],
      ['build:log', 2],
    ])
    expect(seen).toEqual(['a1', 'b1', 'done true', 'a2', 'b2'])
  })

  it('keeps delivering when a listener throws', async () => {
    const seen: number[] = []
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await shell.listen('tick', () => {
      throw new Error('boom')
    })
    await shell.listen<number>('tick', (n) => seen.push(n))
    deliver([
      ['tick', 1],
      ['tick', 2],
    ])
    expect(seen).toEqual([1, 2])
    expect(error).toHaveBeenCalledTimes(2)
    error.mockRestore()
  })

  it('stops calling a listener once unlistened, also in the middle of a batch', async () => {
    const seen: number[] = []
    const stop = await shell.listen<number>('tick', (n) => {
      seen.push(n)
      if (n === 2) stop()
    })
    const other: number[] = []
    await shell.listen<number>('tick', (n) => other.push(n))
    deliver([
      ['tick', 1],
      ['tick', 2],
      ['tick', 3],
    ])
    stop()
    expect(seen).toEqual([1, 2])
    expect(other).toEqual([1, 2, 3])
  })

  it('hands drag-and-drop events to onDragDrop', async () => {
    const seen: DragDropEvent[] = []
    const stop = await shell.onDragDrop((e) => seen.push(e))
    deliver([
      ['shell:drag-drop', { type: 'enter', paths: [] }],
      ['shell:drag-drop', { type: 'drop', paths: ['/home/me/app'] }],
    ])
    stop()
    deliver([['shell:drag-drop', { type: 'drop', paths: ['/later'] }]])
    expect(seen).toEqual([
      { type: 'enter', paths: [] },
      { type: 'drop', paths: ['/home/me/app'] },
    ])
  })

  it.each([
    ['openDialog', () => shell.openDialog({ directory: true, title: '选择项目' }), 'shell:open_dialog',
      { directory: true, title: '选择项目' }, '/p', '/p'],
    ['saveDialog', () => shell.saveDialog({ defaultPath: '/o/a.jks' }), 'shell:save_dialog',
      { defaultPath: '/o/a.jks' }, null, null],
    ['message', () => shell.message('已保存', { kind: 'info' }), 'shell:message',
      { kind: 'info', text: '已保存', buttons: 'ok' }, null, undefined],
    ['ask', () => shell.ask('删除吗？'), 'shell:message', { text: '删除吗？', buttons: 'yesno' }, true, true],
    ['confirm', () => shell.confirm('继续？', { title: '确认', kind: 'warning' }), 'shell:message',
      { title: '确认', kind: 'warning', text: '继续？', buttons: 'okcancel' }, false, false],
    ['openUrl', () => shell.openUrl('https://flutter.dev'), 'shell:open_url', { url: 'https://flutter.dev' }, null,
      undefined],
    ['openPath', () => shell.openPath('/out'), 'shell:open_path', { path: '/out' }, null, undefined],
    ['revealItemInDir', () => shell.revealItemInDir('/out/a.apk'), 'shell:reveal', { path: '/out/a.apk' }, null,
      undefined],
  ])('%s calls %s', async (_name, call, cmd, args, answer, result) => {
    reply = () => answer
    await expect((call as () => Promise<unknown>)()).resolves.toEqual(result)
    expect(sent.at(-1)).toEqual({ cmd, args })
  })
})
