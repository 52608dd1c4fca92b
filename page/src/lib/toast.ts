import { appStore, type ToastType } from '../stores/app'

let lastId = 0

export function showToast(text: string, type: ToastType = 'ok'): void {
  const id = ++lastId
  appStore.toasts.push({ id, text, type })
  setTimeout(() => {
    const at = appStore.toasts.findIndex((t) => t.id === id)
    if (at >= 0) appStore.toasts.splice(at, 1)
  }, type === 'error' ? 6000 : 3000)
}
