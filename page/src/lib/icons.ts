// The named line icons: outline drawings on a 24 by 24 grid, stroked in the
// current text colour by the icon component.

function gear(): string {
  const spokes: string[] = []
  for (let i = 0; i < 8; i++) {
    const a = (i * Math.PI) / 4
    const x1 = (12 + 6.5 * Math.cos(a)).toFixed(2)
    const y1 = (12 + 6.5 * Math.sin(a)).toFixed(2)
    const x2 = (12 + 9.5 * Math.cos(a)).toFixed(2)
    const y2 = (12 + 9.5 * Math.sin(a)).toFixed(2)
    spokes.push(`M${x1} ${y1}L${x2} ${y2}`)
  }
  return `<circle cx="12" cy="12" r="6.5"/><circle cx="12" cy="12" r="2.6"/><path d="${spokes.join('')}"/>`
}

export const icons = {
  home: '<path d="M3 10.5 12 3l9 7.5"/><path d="M5 9v11h5v-6h4v6h5V9"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5M12 7.5h.01"/>',
  image: '<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="8.5" cy="9.5" r="1.5"/><path d="m21 15.5-5-5L6.5 20"/>',
  key: '<circle cx="8" cy="15.5" r="4.5"/><path d="M11.2 12.3 20 3.5M16.5 7l3 3M14 9.5l2 2"/>',
  box: '<path d="M21 7.8 12 3 3 7.8v8.4l9 4.8 9-4.8z"/><path d="m3 7.8 9 4.8 9-4.8M12 12.6V21"/>',
  gear: gear(),
  folder: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
  x: '<path d="M6 6l12 12M18 6 6 18"/>',
  copy: '<rect x="9" y="9" width="11" height="11" rx="2"/><path d="M5.5 15H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2v.5"/>',
  play: '<path d="M7 4.5v15l12-7.5z"/>',
  stop: '<rect x="6" y="6" width="12" height="12" rx="2"/>',
  refresh: '<path d="M20 12a8 8 0 1 1-2.3-5.7"/><path d="M20 4v5h-5"/>',
  external: '<path d="M14 4h6v6M20 4l-9 9"/><path d="M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
  trash: '<path d="M4 7h16M9.5 7V4h5v3"/><path d="m6 7 1 13h10l1-13M10 11v5.5M14 11v5.5"/>',
  upload: '<path d="M12 15.5V4M7 9l5-5 5 5"/><path d="M4 15v4a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-4"/>',
  android: '<path d="M3.5 18.5a8.5 8.5 0 0 1 17 0z"/><path d="M7.3 11.6 5 8M16.7 11.6 19 8M8.8 15h.01M15.2 15h.01"/>',
  apple:
    '<path d="M12 7.6c-1-.7-2.3-1-3.5-.8C6.2 7.2 4.8 9.4 5 12.2c.3 3.5 2.6 7.8 4.7 7.8.9 0 1.4-.5 2.3-.5s1.4.5 2.3.5c1.6 0 3.2-2.4 4.1-4.7-1.7-.8-2.6-2.3-2.6-4 0-1.5.8-2.8 2-3.5-.9-1.2-2.3-1.9-3.7-1.9-.9 0-1.6.3-2.1.6z"/><path d="M12 7.5c0-2.2 1.3-3.8 3.2-4.5"/>',
  windows:
    '<rect x="3.5" y="3.5" width="7.5" height="7.5" rx="1"/><rect x="13" y="3.5" width="7.5" height="7.5" rx="1"/><rect x="3.5" y="13" width="7.5" height="7.5" rx="1"/><rect x="13" y="13" width="7.5" height="7.5" rx="1"/>',
  monitor: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
  alert:
    '<path d="M10.3 4.3 2.6 17.5a2 2 0 0 0 1.7 3h15.4a2 2 0 0 0 1.7-3L13.7 4.3a2 2 0 0 0-3.4 0z"/><path d="M12 9.5v4.5M12 17.2h.01"/>',
  link: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
  server: '<rect x="3" y="4" width="18" height="7" rx="2"/><rect x="3" y="13" width="18" height="7" rx="2"/><path d="M7 7.5h.01M7 16.5h.01"/>',
  search: '<circle cx="11" cy="11" r="7"/><path d="m20 20-4-4"/>',
  sync: '<path d="M4.5 11a7.5 7.5 0 0 1 13.4-4.2L20 9M20 4v5h-5"/><path d="M19.5 13a7.5 7.5 0 0 1-13.4 4.2L4 15M4 20v-5h5"/>',
} as const

export type IconName = keyof typeof icons

/** One element of a drawing: its tag and attributes. */
export interface Shape { tag: string; attrs: Record<string, string> }

const shapeCache = new Map<string, Shape[]>()

/**
 * The elements of a named drawing, read once from its text, so that the icon
 * component creates them directly instead of parsing markup at every use.
 * An unknown name has none.
 */
export function shapes(name: string): Shape[] {
  let list = shapeCache.get(name)
  if (list) return list
  const text: string = (icons as Record<string, string>)[name] ?? ''
  list = [...text.matchAll(/<(\w+)([^>]*?)\/>/g)].map(([, tag, rest]) => ({
    tag,
    attrs: Object.fromEntries([...rest.matchAll(/([\w-]+)="([^"]*)"/g)].map(([, key, value]) => [key, value])),
  }))
  shapeCache.set(name, list)
  return list
}
