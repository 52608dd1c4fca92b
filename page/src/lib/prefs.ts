// Per-project preferences: one section per view, read over its defaults and written whole.
import { appStore } from '../stores/app'
import { commands } from './commands'

type Sections = Record<string, unknown>

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function clone<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T
}

function savedSections(path: string): Sections {
  const saved = appStore.settings.projectPrefs[path]
  return isObject(saved) ? saved : {}
}

export function readPrefs<T extends object>(section: string, defaults: T): T {
  const project = appStore.project
  const saved = project ? savedSections(project.path)[section] : undefined
  return clone(isObject(saved) ? { ...defaults, ...saved } : { ...defaults })
}

export async function writePrefs(section: string, value: unknown): Promise<void> {
  const project = appStore.project
  if (!project) return
  const sections = { ...clone(savedSections(project.path)), [section]: clone(value) }
  appStore.settings.projectPrefs[project.path] = sections
  await commands.saveProjectPrefs(project.path, sections)
}
