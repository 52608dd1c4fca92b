// The project a view instance was made for. The frame keeps one instance per
// project, so an instance waiting in the cache while another project is open
// keeps its own project's record and works on its own folder.
import { shallowRef, watch, type ShallowRef } from 'vue'
import { appStore } from '../stores/app'
import type { ProjectInfo } from '../types'

export interface OwnProject {
  path: string
  project: ShallowRef<ProjectInfo | null>
  // Whether the open project is this instance's one.
  isOpen(): boolean
}

export function useOwnProject(): OwnProject {
  const path = appStore.project?.path ?? ''
  const project = shallowRef(appStore.project)
  watch(
    () => appStore.project,
    (record) => {
      if (record && record.path === path) project.value = record
    },
  )
  return { path, project, isOpen: () => appStore.project !== null && appStore.project.path === path }
}
