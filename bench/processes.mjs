// Process trees and their memory, read from /proc, for the benches.
import fs from 'node:fs'

// Children of every thread: the web view starts its helpers from threads of its own.
export function descendants(pid) {
  let children = []
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`))
      children.push(...fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number))
  } catch {}
  return children.flatMap((c) => [c, ...descendants(c)])
}

// A figure in kB from a /proc file such as status or smaps_rollup; 0 when gone.
export function field(file, name) {
  try {
    return Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(fs.readFileSync(file, 'utf8'))?.[1] ?? 0)
  } catch {
    return 0
  }
}

export function command(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return ''
  }
}

// CPU time a process has used (user and system, its threads included), in seconds; 0 when gone.
export function cpuSeconds(pid) {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
    return (Number(fields[11]) + Number(fields[12])) / 100
  } catch {
    return 0
  }
}

// How a run's web view painted, from the standard error of its program: the
// app's start-up line naming the renderer and the policy chosen (the bare
// window prints its policy too). A build that prints none kept WebKit's default.
export function painting(stderr) {
  const line = stderr.split('\n').find((l) => l.includes('hardware acceleration policy'))
  return line ? line.replace(/^kelpmoor: painting: /, '') : "not logged (WebKit's default)"
}
