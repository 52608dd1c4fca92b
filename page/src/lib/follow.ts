// A log panel follows new lines while the user is near its end: within 40 px
// of the bottom when last scrolled.
import { nextTick, ref, watch, type Ref, type WatchSource } from 'vue'

export const FOLLOW_DISTANCE = 40

export function nearBottom(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_DISTANCE
}

export function useFollow(panel: Ref<HTMLElement | null>, source: WatchSource<unknown>) {
  const following = ref(true)
  const onScroll = () => {
    if (panel.value) following.value = nearBottom(panel.value)
  }
  watch(source, async () => {
    if (!following.value) return
    await nextTick()
    if (panel.value) panel.value.scrollTop = panel.value.scrollHeight
  })
  return { following, onScroll }
}
