// Folder and file picking and the opener, with a failure shown as an error toast.
import { openDialog, saveDialog, type DialogFilter, type OpenDialogOptions } from '../shell'
import { errorText } from './format'
import { showToast } from './toast'

async function pickOne(options: OpenDialogOptions): Promise<string | null> {
  try {
    const picked = await openDialog({ multiple: false, ...options })
    return (Array.isArray(picked) ? picked[0] : picked) ?? null
  } catch (failure) {
    showToast(errorText(failure), 'error')
    return null
  }
}

// The chosen folder, or null when the picker was cancelled or failed.
export function pickFolder(title: string, defaultPath?: string): Promise<string | null> {
  return pickOne({ directory: true, title, ...(defaultPath ? { defaultPath } : {}) })
}

// One chosen file, or null when the picker was cancelled or failed.
export function pickFile(title: string, filters: DialogFilter[]): Promise<string | null> {
  return pickOne({ title, filters })
}

// The path to save to, or null when the picker was cancelled or failed.
export async function pickSavePath(title: string, defaultPath: string, filters: DialogFilter[]): Promise<string | null> {
  try {
    return await saveDialog({ title, filters, ...(defaultPath ? { defaultPath } : {}) })
  } catch (failure) {
    showToast(errorText(failure), 'error')
    return null
  }
}

// Runs a call of the shell (open, reveal) and shows its failure.
export async function withToast(action: () => Promise<unknown>): Promise<void> {
  try {
    await action()
  } catch (failure) {
    showToast(errorText(failure), 'error')
  }
}
