import { describe, expect, it } from 'vitest'
import { baseName, errorText, formatDuration, formatSize, joinPath } from './format'

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1024, '1024 B'],
    [1025, '1 KB'],
    [1536, '2 KB'],
    [1024 ** 2, '1024 KB'],
    [1.5 * 1024 ** 2, '1.5 MB'],
    [1024 ** 3, '1024.0 MB'],
    [2.25 * 1024 ** 3, '2.25 GB'],
  ])('%d bytes is %s', (bytes, text) => expect(formatSize(bytes)).toBe(text))
})

describe('formatDuration', () => {
  it.each([
    [0, '0秒'],
    [499, '0秒'],
    [500, '1秒'],
    [59_400, '59秒'],
    [59_600, '1分0秒'],
    [125_000, '2分5秒'],
    [3_600_000, '60分0秒'],
  ])('%d ms is %s', (ms, text) => expect(formatDuration(ms)).toBe(text))
})

describe('joinPath', () => {
  it.each([
    [['/home/dev/app', 'dist'], '/home/dev/app/dist'],
    [['/home/dev/app/', '/dist'], '/home/dev/app/dist'],
    [['/home/dev/app//', '//dist//', 'out/'], '/home/dev/app/dist/out'],
    [['C:\\Users\\dev\\app', 'dist'], 'C:\\Users\\dev\\app\\dist'],
    [['C:\\Users\\dev\\app\\', '\\dist'], 'C:\\Users\\dev\\app\\dist'],
  ])('%j gives %s', (parts, joined) => {
    const [first, ...rest] = parts
    expect(joinPath(first, ...rest)).toBe(joined)
  })
})

describe('baseName', () => {
  it.each([
    ['/home/dev/my_app', 'my_app'],
    ['/home/dev/my_app/', 'my_app'],
    ['C:\\work\\app\\', 'app'],
    ['relative', 'relative'],
    ['/', '/'],
    ['', ''],
  ])('%s gives %s', (path, name) => expect(baseName(path)).toBe(name))
})

describe('errorText', () => {
  it.each([
    ['所选目录不是 Flutter 项目（未找到 pubspec.yaml）', '所选目录不是 Flutter 项目（未找到 pubspec.yaml）'],
    [new Error('boom'), 'boom'],
    [{ code: 1 }, '{"code":1}'],
    [42, '42'],
  ])('%j gives %s', (failure, text) => expect(errorText(failure)).toBe(text))
})
