// Folder picking and the opener, with a failure shown as an error toast.
import { openDialog } from '../shell'
import { errorText } from './format'
import { showToast } from './toast'

// The chosen folder, or null when the picker was cancelled or failed.
export async function pickFolder(title: string, defaultPath?: string): Promise<string | null> {
  try {
    const picked = await openDialog({ directory: true, multiple: false, title, ...(defaultPath ? { defaultPath } : {}) })
    return (Array.isArray(picked) ? picked[0] : picked) ?? null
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
