// Endpoint presets: a name and an address per preset key, kept in the project's
// "endpoints" preferences, and the rule that turns a preset and a scan into changes.
import type { Change, Endpoint } from '../types'
import { readPrefs } from './prefs'

export interface EndpointPreset { name: string; values: Record<string, string> }
export interface EndpointPrefs { presets: EndpointPreset[] }

export function endpointPrefs(): EndpointPrefs {
  return readPrefs<EndpointPrefs>('endpoints', { presets: [] })
}

export function endpointPresets(): EndpointPreset[] {
  return endpointPrefs().presets
}

function baseKey(entry: Endpoint): string {
  return entry.name ? `${entry.file}#${entry.name}` : `${entry.file}:${entry.line}`
}

// Entries sharing a key are numbered by file, then line: the first keeps the
// key, the n-th gets "#n".
export function presetKeys(entries: Endpoint[]): Map<Endpoint, string> {
  const sorted = entries.slice().sort((a, b) => a.file.localeCompare(b.file) || a.line - b.line)
  const seen = new Map<string, number>()
  const keys = new Map<Endpoint, string>()
  for (const entry of sorted) {
    const key = baseKey(entry)
    const n = (seen.get(key) ?? 0) + 1
    seen.set(key, n)
    keys.set(entry, n === 1 ? key : `${key}#${n}`)
  }
  return keys
}

export function presetChanges(entries: Endpoint[], preset: EndpointPreset): Change[] {
  const keys = presetKeys(entries)
  const changes: Change[] = []
  for (const entry of entries) {
    const value = preset.values[keys.get(entry) ?? '']
    if (value && value !== entry.value) changes.push({ file: entry.file, line: entry.line, old: entry.value, new: value })
  }
  return changes
}
