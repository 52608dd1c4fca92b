// The app-information form: its values from the project, and the update it sends.
import type { ConfigUpdate, ProjectInfo } from '../types'

export type AppInfoForm = ConfigUpdate

export const formKeys: (keyof ConfigUpdate)[] = [
  'appName', 'versionName', 'buildNumber', 'androidApplicationId', 'iosBundleId',
  'iosTeamId', 'macosBundleId', 'windowsBinaryName', 'companyName', 'copyright',
]

export function formFromProject(project: ProjectInfo): AppInfoForm {
  return {
    appName: project.appName,
    versionName: project.versionName,
    buildNumber: project.buildNumber,
    androidApplicationId: project.android?.applicationId ?? '',
    iosBundleId: project.ios?.bundleId ?? '',
    iosTeamId: project.ios?.teamId ?? '',
    macosBundleId: project.macos?.bundleId ?? '',
    windowsBinaryName: project.windows?.binaryName ?? '',
    companyName: project.windows?.companyName ?? '',
    copyright: project.macos?.copyright || project.windows?.copyright || '',
  }
}

export function isDirty(form: AppInfoForm, base: AppInfoForm): boolean {
  return formKeys.some((key) => form[key] !== base[key])
}

// Only changed values are sent, trimmed; a changed build number always goes
// with a version name, and a changed version name with a build number.
export function buildUpdate(form: AppInfoForm, base: AppInfoForm): ConfigUpdate {
  const update = Object.fromEntries(
    formKeys.map((key) => [key, form[key] === base[key] ? '' : form[key].trim()]),
  ) as unknown as ConfigUpdate
  if (form.buildNumber !== base.buildNumber && update.versionName === '') update.versionName = form.versionName
  if (update.versionName !== '' && update.buildNumber === '') update.buildNumber = form.buildNumber
  return update
}

// "+1": the number the text starts with, plus one; no number counts as 0.
export function nextBuildNumber(text: string): string {
  const n = parseInt(text, 10)
  return String((Number.isNaN(n) ? 0 : n) + 1)
}
