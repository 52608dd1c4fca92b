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

  it('draws every icon as its drawing says, as SVG elements', () => {
    const svgNs = 'http://www.w3.org/2000/svg'
    const elements = (parent: Element) =>
      [...parent.children].map((e) => [e.namespaceURI, e.tagName, ...[...e.attributes].filter((a) => !a.name.startsWith('data-v-')).map((a) => `${a.name}=${a.value}`)])
    for (const [name, drawing] of Object.entries(icons)) {
      const expected = document.createElementNS(svgNs, 'svg')
      expected.innerHTML = drawing
      expect(expected.children.length, name).toBeGreaterThan(0)
      expect(elements(mount(Icon, { props: { name } }).element), name).toEqual(elements(expected))
    }
  })

  it('draws nothing for an unknown name', () => {
    expect(mount(Icon, { props: { name: 'rocket' } }).element.innerHTML).toBe('')
  })
})
