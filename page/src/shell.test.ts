import { beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import type { Answer, DragDropEvent } from './shell'

type Message = { cmd: string; args: Record<string, unknown> }

// A stand-in for WebKit's `ipc` handler and the shell behind it: records
// every message (posted as JSON text) and, a moment later, answers it through
// `window.__kelpmoor.answer` with `reply`'s value as JSON text, or with its
// failure when it throws. `held` keeps the answers back until the test
// releases them.
let sent: Message[]
let reply: (m: Message) => unknown
let held: Answer[] | null

function answerOf(m: Message & { id: number }): Answer {
  try {
    const value = reply(m)
    return [m.id, true, typeof value === 'string' && value.startsWith('raw:') ? value.slice(4) : JSON.stringify(value)]
  } catch (e) {
    return [m.id, false, (e as Error).message]
  }
}

async function loadShell() {
  vi.resetModules()
  sent = []
  held = null
  reply = () => null
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: (text: string) => {
          const m = JSON.parse(text)
          sent.push({ cmd: m.cmd, args: m.args })
          const a = answerOf(m)
          if (held) held.push(a)
          else setTimeout(() => window.__kelpmoor!.answer([a]))
          return Promise.resolve(undefined)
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

  it('sends reactive arguments as the plain data they hold', async () => {
    reply = (m) => m.args
    const settings = reactive({ recentProjects: ['/a'], projectPrefs: { '/a': { targets: reactive(['apk']) } } })
    await expect(shell.invoke('save_settings', { value: settings })).resolves.toEqual({
      value: { recentProjects: ['/a'], projectPrefs: { '/a': { targets: ['apk'] } } },
    })
  })

  it('keeps the key order of the answer', async () => {
    reply = () => 'raw:{"name":"demo","version":"1.0.0","android":{"label":"x","applicationId":"y"}}'
    const value = await shell.invoke<{ android: object }>('load_project', { path: '/p' })
    expect(Object.keys(value)).toEqual(['name', 'version', 'android'])
    expect(Object.keys(value.android)).toEqual(['label', 'applicationId'])
  })

  it('rejects with a message when the answer is not JSON', async () => {
    reply = () => 'raw:{"name":'
    const e = await shell.invoke('get_settings').catch((e: unknown) => e)
    expect(e).toMatch(/^the answer of get_settings is not JSON: /)
  })

  const cyclic: Record<string, unknown> = { name: 'a' }
  cyclic.self = cyclic
  it.each([
    ['a cycle', { value: cyclic }],
    ['a function', { value: { onSave: () => {} } }],
    ['a function in a list', { items: [() => {}] }],
    ['a BigInt', { port: 22n }],
    ['a symbol', { kind: Symbol('x') }],
  ])('rejects at once, sending nothing, an argument holding %s', async (_what, args) => {
    const before = sent.length
    const e = await shell.invoke('save_settings', args).catch((e: unknown) => e)
    expect(e).toMatch(/^the arguments of save_settings cannot be sent: /)
    expect(sent.length).toBe(before)
  })

  it('gives each call its own answer, in whatever order the answers come, and settles it once', async () => {
    held = []
    reply = (m) => m.args.n
    const calls = [1, 2, 3].map((n) => shell.invoke<number>('echo', { n }))
    const answers = held as Answer[]
    held = null
    // The last first, one twice, and one for a call that was never made.
    window.__kelpmoor!.answer([answers[2], [999, true, '0'], answers[0]])
    window.__kelpmoor!.answer([[answers[0][0], true, '"again"'], answers[1], [answers[2][0], false, 'late']])
    await expect(Promise.all(calls)).resolves.toEqual([1, 2, 3])
  })

  describe('long strings sent once', () => {
    // Three calls whose answers the test writes as the shell would.
    const calls = () => {
      held = []
      const ids = [1, 2, 3].map(() => shell.invoke<Record<string, string>>('load_project'))
      const first = (held as Answer[])[0][0]
      held = null
      return { ids: [first, first + 1, first + 2], calls: ids }
    }
    const icon = 'data:image/png;base64,' + 'Q'.repeat(100)

    it('puts each string back where the shell cut it out, kept or fresh', async () => {
      const { ids, calls: [a, b, c] } = calls()
      window.__kelpmoor!.answer([
        [ids[0], true, '{"name":"x","icon":"\\u00000"}', [[2, icon]]],
        // Kept from before, and a new one in the same answer, in text order.
        [ids[1], true, '["\\u00000",{"k":"\\u00001"}]', [[2, null], [0, '二']]],
      ])
      window.__kelpmoor!.answer([[ids[2], true, '"\\u00000"', [[0, null]]]])
      await expect(a).resolves.toEqual({ name: 'x', icon })
      expect(Object.keys(await a)).toEqual(['name', 'icon'])
      await expect(b).resolves.toEqual([icon, { k: '二' }])
      await expect(c).resolves.toBe('二')
    })

    it.each([
      ['a slot never filled', [[1, null]]],
      ['a fresh one that is not a string', [[1, { a: 1 }]]],
    ] as [string, Answer[3]][])('rejects an answer that refers to %s', async (_what, cuts) => {
      const { ids, calls: [a] } = calls()
      window.__kelpmoor!.answer([[ids[0], true, '"\\u00000"', cuts!]])
      await expect(a).rejects.toMatch(/^the answer of load_project is not JSON: /)
    })

    it('keeps a fresh string even when its call is no longer waiting, and forgets a slot refilled badly', async () => {
      const { ids, calls: [a, b, c] } = calls()
      window.__kelpmoor!.answer([
        [ids[0], true, '"\\u00000"', [[3, icon]]],
        [ids[0], true, '"\\u00000"', [[1, 'stray']]],
      ])
      window.__kelpmoor!.answer([
        [ids[1], true, '["\\u00000","\\u00001"]', [[3, null], [1, null]]],
        [999, true, '"\\u00000"', [[3, 7 as unknown as string]]],
        [ids[2], true, '"\\u00000"', [[3, null]]],
      ])
      await expect(a).resolves.toBe(icon)
      await expect(b).resolves.toEqual([icon, 'stray'])
      await expect(c).rejects.toMatch(/^the answer of load_project is not JSON: a long string it refers to is missing/)
    })
  })

  it('rejects when the shell refuses the message itself', async () => {
    window.webkit!.messageHandlers.ipc.postMessage = () => Promise.reject(new Error('a call needs {cmd, args}'))
    await expect(shell.invoke('get_settings')).rejects.toBe('a call needs {cmd, args}')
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
