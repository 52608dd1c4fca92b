// The shell's dialogs on the real display: message boxes and file pickers,
// answered with real keys through xdotool.

import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { App, makeHome, sleep, waitFor } from './lib/app.mjs'

// Starts a call whose answer waits for the user; `answer()` returns it.
function pending(app, cmd, args) {
  return app.execute(
    `const [cmd, args] = arguments
     window.__answer = undefined
     window.webkit.messageHandlers.ipc.postMessage({cmd, args}).then(
       (value) => { window.__answer = {value} }, (e) => { window.__answer = {error: e.message} })`,
    cmd,
    args,
  )
}

const answer = (app) => waitFor(() => app.execute('return window.__answer'), 'the answer')

describe('dialogs', () => {
  let app
  let home
  before(async () => {
    home = makeHome({ 'keys/old.jks': 'x', 'images/icon.png': 'png', 'images/notes.txt': 'txt' })
    app = await App.start({ home })
  })
  after(() => app?.stop())

  for (const [buttons, key, value] of [
    ['yesno', 'Return', true],
    ['yesno', 'Escape', false],
    ['okcancel', 'Return', true],
    ['okcancel', 'Escape', false],
    ['ok', 'Return', null],
  ]) {
    test(`a ${buttons} message box answers ${value} to ${key}`, async () => {
      await pending(app, 'shell:message', { text: '确定要删除这个密钥库吗？', title: '删除', kind: 'warning', buttons })
      if (buttons === 'yesno' && key === 'Return') {
        await app.dialog()
        await sleep(1500)
        await app.screenshotScreen('dialog-message')
      }
      await app.dialogKeys(key)
      assert.deepEqual(await answer(app), { value })
    })
  }

  test('the save dialog proposes the default path and answers it', async () => {
    const target = path.join(home, 'keys', 'release.jks')
    await pending(app, 'shell:save_dialog', { title: '保存密钥库', defaultPath: target, filters: [{ name: '密钥库', extensions: ['jks'] }] })
    await sleep(500)
    await app.screenshotScreen('dialog-save')
    await app.dialogKeys('Return')
    assert.deepEqual(await answer(app), { value: target })
  })

  test('a cancelled picker answers null', async () => {
    await pending(app, 'shell:open_dialog', { title: '选择项目', directory: true, defaultPath: home })
    await app.dialogKeys('Escape')
    assert.deepEqual(await answer(app), { value: null })
  })

  test('the open dialog answers the file typed into it', async () => {
    await pending(app, 'shell:open_dialog', {
      title: '选择图标',
      defaultPath: path.join(home, 'images'),
      filters: [{ name: '图片', extensions: ['png', 'jpg'] }],
    })
    await app.dialog()
    await sleep(500)
    await app.screenshotScreen('dialog-open')
    await app.choosePath(path.join(home, 'images', 'icon.png'))
    assert.deepEqual(await answer(app), { value: path.join(home, 'images', 'icon.png') })
  })

  test('a multiple picker answers a list', async () => {
    await pending(app, 'shell:open_dialog', { multiple: true, defaultPath: path.join(home, 'images') })
    await app.choosePath(path.join(home, 'images', 'notes.txt'))
    assert.deepEqual(await answer(app), { value: [path.join(home, 'images', 'notes.txt')] })
  })
})
