// The installation store, filled by the installer's events.
import { reactive } from 'vue'

export interface ItemState { status: string; message: string }

export const setupStore = reactive({
  running: false,
  lastOk: true,
  items: {} as Record<string, ItemState>,
})
