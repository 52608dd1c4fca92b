import { describe, expect, it } from 'vitest'
import { endpoint } from '../testing/fixtures'
import { presetChanges, presetKeys } from './presets'

describe('presetKeys', () => {
  it('numbers entries sharing a key by file, then line', () => {
    const lower = endpoint({ file: 'lib/a.dart', line: 30, value: 'https://two.example.com' })
    const upper = endpoint({ file: 'lib/a.dart', line: 3, value: 'https://one.example.com' })
    const other = endpoint({ file: 'lib/b.dart', line: 1 })
    const keys = presetKeys([lower, other, upper])
    expect(keys.get(upper)).toBe('lib/a.dart#baseUrl')
    expect(keys.get(lower)).toBe('lib/a.dart#baseUrl#2')
    expect(keys.get(other)).toBe('lib/b.dart#baseUrl')
  })

  it('keys an unnamed entry by file and line, and numbers its duplicates too', () => {
    const first = endpoint({ name: '', line: 8, value: 'https://a.example.com' })
    const second = endpoint({ name: '', line: 8, value: 'https://b.example.com' })
    const keys = presetKeys([first, second])
    expect(keys.get(first)).toBe('lib/config.dart:8')
    expect(keys.get(second)).toBe('lib/config.dart:8#2')
  })
})

describe('presetChanges', () => {
  const a = endpoint({ line: 3, value: 'https://test.example.com/a' })
  const b = endpoint({ line: 9, value: 'https://test.example.com/b' })
  const c = endpoint({ name: 'wsUrl', line: 12, value: 'wss://test.example.com/ws' })
  const scan = [a, b, c]

  it('restores each of two same-named entries to its own address, in scan order', () => {
    const preset = {
      name: '正式环境',
      values: {
        'lib/config.dart#baseUrl': 'https://prod.example.com/a',
        'lib/config.dart#baseUrl#2': 'https://prod.example.com/b',
      },
    }
    expect(presetChanges(scan, preset)).toEqual([
      { file: 'lib/config.dart', line: 3, old: 'https://test.example.com/a', new: 'https://prod.example.com/a' },
      { file: 'lib/config.dart', line: 9, old: 'https://test.example.com/b', new: 'https://prod.example.com/b' },
    ])
  })

  it.each([
    ['a value equal to the current one', { 'lib/config.dart#wsUrl': 'wss://test.example.com/ws' }],
    ['an empty value', { 'lib/config.dart#wsUrl': '' }],
    ['a key that no longer exists', { 'lib/config.dart#socketUrl': 'wss://prod.example.com/ws' }],
    ['no values at all', {}],
  ])('produces no change for %s', (_, values) => {
    expect(presetChanges(scan, { name: 'p', values })).toEqual([])
  })
})
