// A log panel follows new lines while the user is near its end: within 40 px
// of the bottom when last scrolled.
import { nextTick, ref, watch, type Ref, type WatchSource } from 'vue'

export const FOLLOW_DISTANCE = 40

export function nearBottom(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_DISTANCE
}

// `followed` runs after the panel was scrolled to its end.
export function useFollow(panel: Ref<HTMLElement | null>, source: WatchSource<unknown>, followed?: () => void) {
  const following = ref(true)
  const onScroll = () => {
    if (panel.value) following.value = nearBottom(panel.value)
  }
  watch(source, async () => {
    if (!following.value) return
    await nextTick()
    if (!panel.value) return
    panel.value.scrollTop = panel.value.scrollHeight
    followed?.()
  })
  return { following, onScroll }
}
