// The icons view's logic: the platform catalogue, the options remembered per
// project (preferences section "icons"), which pictures it takes, and what the
// size tag says.
import type { IconOptions, ProjectInfo } from '../types'
import { readPrefs } from './prefs'

export interface IconPlatform { id: string; label: string; detail: string }

export const iconPlatforms: IconPlatform[] = [
  { id: 'android', label: 'Android', detail: 'mdpi ~ xxxhdpi 5 种' },
  { id: 'ios', label: 'iOS', detail: 'iPhone / iPad / App Store 19 种' },
  { id: 'macos', label: 'macOS', detail: '16 ~ 1024 共 7 种' },
  { id: 'windows', label: 'Windows', detail: '.ico 内含 7 种' },
  { id: 'web', label: 'Web', detail: 'favicon + PWA' },
]

export type IconPrefs = Omit<IconOptions, 'source'>

export function availablePlatforms(project: ProjectInfo | null): IconPlatform[] {
  return iconPlatforms.filter((p) => project?.platforms.includes(p.id))
}

// The stored options over the defaults, keeping only platforms the project has.
export function readIconPrefs(project: ProjectInfo | null): IconPrefs {
  const available = availablePlatforms(project).map((p) => p.id)
  const prefs = readPrefs<IconPrefs>('icons', { platforms: available, background: '#ffffff', androidAdaptive: false, macRounded: true })
  // A hand-edited settings file may hold anything here; a list is needed to filter it.
  const stored = Array.isArray(prefs.platforms) ? prefs.platforms : available
  return { ...prefs, platforms: stored.filter((id) => available.includes(id)) }
}

export function togglePlatform(platforms: string[], id: string): string[] {
  return platforms.includes(id) ? platforms.filter((p) => p !== id) : [...platforms, id]
}

export const pictureError = '请选择 PNG / JPG / WebP 图片'

export function isPicture(path: string): boolean {
  return /\.(png|jpe?g|webp)$/i.test(path)
}

export interface SizeNote { warn: boolean; text: string }

export function sizeNote(width: number, height: number): SizeNote {
  const square = width === height
  const text = !square ? '非正方形，会自动居中补齐' : width < 1024 ? '尺寸偏小，大图标可能模糊' : ''
  return { warn: width < 1024 || !square, text }
}

// The colour the back end will paint with, read from the typed text the way it
// reads it (leading "#" dropped, three digits doubled, a hexadecimal number of
// at most 32 bits whose low 24 bits count), or white when the text is no colour.
export function backgroundColour(text: string): string {
  let digits = text.trim().replace(/^#+/, '')
  if ([...digits].length === 3) digits = digits.replace(/./g, (c) => c + c)
  const number = /^\+?0*([0-9a-f]*)$/i.exec(digits)
  if (!number || digits === '' || digits === '+' || number[1].length > 8) return '#ffffff'
  const value = number[1] === '' ? 0 : parseInt(number[1], 16) & 0xffffff
  return `#${value.toString(16).padStart(6, '0')}`
}
