// Dropping a folder on the window: a drag from a real GTK drag source (as a
// file manager offers one), moved with xdotool, reaches the page as the
// folder's path.

import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import path from 'node:path'
import { test } from 'node:test'
import { App, dragUntil, makeHome, windowOf, xdotool } from './lib/app.mjs'

test('a folder dropped on the window reaches the page as its path', async () => {
  const home = makeHome({ '我的 app/pubspec.yaml': 'name: demo\n' })
  const folder = path.join(home, '我的 app')
  const app = await App.start({ home })
  const source = spawn(process.env.KELPMOOR_DRAG_SOURCE, [folder], { stdio: 'ignore' })
  try {
    await app.record('shell:drag-drop')
    await xdotool('windowmove', '--sync', app.window, 300, 100)
    const from = await windowOf(source.pid)
    await xdotool('windowmove', '--sync', from, 0, 0)
    const events = await dragUntil({ x: 100, y: 100 }, { x: 800, y: 450 }, async () => {
      const got = await app.recorded('shell:drag-drop')
      return got.some((e) => e.type === 'drop') && got
    }, 'the drop').catch(async (e) => {
      await app.screenshotScreen('drop-failed')
      throw new Error(`${e.message}; events: ${JSON.stringify(await app.recorded('shell:drag-drop'))}`)
    })
    assert.equal(events[0].type, 'enter')
    assert.deepEqual(events.find((e) => e.type === 'drop').paths, [folder])
    await app.screenshotScreen('drop-after')
  } finally {
    source.kill()
    await app.stop()
  }
})
