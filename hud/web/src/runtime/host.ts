// The typed host: one method per page command and a typed event listener.
// Models receive this object (or the part of it they use) instead of calling
// the bridge themselves, so tests can hand them a host of their own.

import { cacheUrl, invoke, listen, type Unlisten } from "../bridge";
import type { EventName, ViewportReport } from "../protocol";

export type {
  AttachState,
  AttachedWindow,
  BacklogAnswer,
  IpcStatus,
  MonitorRecord,
  Rect,
  ViewportCause,
  ViewportReport,
  WindowSnapshot,
} from "../protocol";

export function createHost() {
  return {
    windowState: () => invoke("hud_window_state"),
    monitors: () => invoke("hud_monitors"),
    show: () => invoke("hud_show"),
    hide: (ms?: number) => invoke("hud_hide", ms === undefined ? {} : { ms }),
    probeClickThrough: (ms: number) => invoke("hud_probe_click_through", { ms }),
    coverMonitor: (index: number) => invoke("hud_cover_monitor", { index }),
    focusSelf: () => invoke("hud_focus_self"),
    restoreForeground: (ms?: number) =>
      invoke("hud_restore_foreground", ms === undefined ? {} : { ms }),
    openPanel: () => invoke("hud_open_panel"),
    closePanel: () => invoke("hud_close_panel"),
    togglePanel: () => invoke("hud_toggle_panel"),
    setContent: (visible: boolean) => invoke("hud_set_content", { visible }),
    reportViewport: (report: ViewportReport) => invoke("hud_report_viewport", report),
    attachState: () => invoke("hud_attach_state"),
    setAttachFollow: (follow: boolean) => invoke("hud_set_attach_follow", { follow }),
    takeFirstAttach: () => invoke("hud_take_first_attach"),
    settings: () => invoke("hud_settings"),
    inputState: () => invoke("hud_input_state"),
    ipcStatus: () => invoke("hud_ipc_status"),
    ipcSend: (frame: unknown) => invoke("hud_ipc_send", { frame }),
    ipcBacklog: () => invoke("hud_ipc_backlog"),
    ipcResync: () => invoke("hud_ipc_resync"),
    quit: () => invoke("hud_quit"),
    /** Host events; payloads come from outside and are checked by the reader. */
    listen: (event: EventName, handler: (payload: unknown) => void): Promise<Unlisten> =>
      listen(event, handler),
    /** A session-cache path as an image URL; null for no path. */
    cacheUrl: (path: string | null | undefined) => cacheUrl(path),
  };
}

export type HudHost = ReturnType<typeof createHost>;

/** The document's host. */
export const host: HudHost = createHost();
