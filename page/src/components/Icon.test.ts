import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { icons } from '../lib/icons'
import Icon from './Icon.vue'

describe('Icon', () => {
  it('has the 25 named outline drawings', () => {
    expect(Object.keys(icons)).toEqual([
      'home', 'info', 'image', 'key', 'box', 'gear', 'folder', 'check', 'x', 'copy', 'play', 'stop', 'refresh',
      'external', 'trash', 'upload', 'android', 'apple', 'windows', 'monitor', 'alert', 'link', 'server', 'search', 'sync',
    ])
  })

  it('draws in the text colour at the given size, hidden from assistive technology', () => {
    const svg = mount(Icon, { props: { name: 'gear' } }).element
    expect(svg.getAttribute('width')).toBe('18')
    expect(svg.getAttribute('fill')).toBe('none')
    expect(svg.getAttribute('stroke')).toBe('currentColor')
    expect(svg.getAttribute('stroke-width')).toBe('1.8')
    expect(svg.getAttribute('aria-hidden')).toBe('true')
    expect(svg.innerHTML).not.toBe('')
    expect(mount(Icon, { props: { name: 'box', size: 15 } }).element.getAttribute('height')).toBe('15')
  })

  it('draws nothing for an unknown name', () => {
    expect(mount(Icon, { props: { name: 'rocket' } }).element.innerHTML).toBe('')
  })
})
