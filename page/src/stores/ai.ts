// The AI repair-step store; the doctor panel leaves `resolve` to learn a step's outcome.
import { reactive } from 'vue'

export const aiStore = reactive({
  running: false,
  lastOk: true,
  resolve: null as ((ok: boolean) => void) | null,
})
