// Small text helpers shared by every view.

export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return failure.message
  return JSON.stringify(failure) ?? String(failure)
}

const KB = 1024
const MB = 1024 ** 2
const GB = 1024 ** 3

export function formatSize(bytes: number): string {
  if (bytes > GB) return `${(bytes / GB).toFixed(2)} GB`
  if (bytes > MB) return `${(bytes / MB).toFixed(1)} MB`
  if (bytes > KB) return `${Math.round(bytes / KB)} KB`
  return `${bytes} B`
}

export function formatDuration(ms: number): string {
  const seconds = Math.round(ms / 1000)
  if (seconds >= 60) return `${Math.floor(seconds / 60)}分${seconds % 60}秒`
  return `${seconds}秒`
}

export function baseName(path: string): string {
  const segments = path.split(/[/\\]/).filter((s) => s !== '')
  return segments.length ? segments[segments.length - 1] : path
}

export function joinPath(first: string, ...rest: string[]): string {
  const sep = first.includes('\\') ? '\\' : '/'
  const head = first.replace(/[/\\]+$/, '')
  const tail = rest.map((part) => part.replace(/^[/\\]+|[/\\]+$/g, ''))
  return [head, ...tail].join(sep)
}
