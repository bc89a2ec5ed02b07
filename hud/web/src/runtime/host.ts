// Typed wrappers for the host commands the views use. Views call these (or
// the runtime's models) and never the bridge directly.

import { invoke } from "../bridge";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface MonitorRecord {
  index: number;
  name: string | null;
  dpi: number | null;
  scaleFactor: number;
  bounds: Rect;
  workArea: Rect;
  primary: boolean;
}

/** The host's window-state snapshot; only the members the page reads are typed. */
export interface WindowSnapshot {
  visible: boolean;
  clickThrough: boolean;
  alwaysOnTop: boolean;
  focused: boolean;
  panelOpen: boolean;
  hasContent: boolean;
  bench: boolean;
  stage: boolean;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
  monitor: MonitorRecord | null;
  exStyle: string;
  style: string;
  styleCheck: { missing: string[]; unexpected: string[] };
  hwnd: string;
  appVersion: string;
  webviewVersion: string | null;
  webview2: { customEnvironment: boolean; reputationCheckingDisabled: boolean | null };
  platform: string;
  logPath: string | null;
  logBroken: boolean;
}

export interface AttachedWindow {
  hwnd: string;
  pid: number;
  title: string;
  exe: string;
  bounds: Rect;
  monitor: { index: number | null; dpi: number | null } | null;
  blacklisted: boolean;
}

export interface AttachState {
  attached: AttachedWindow | null;
  reason: string | null;
  firstAttach: boolean;
}

export interface IpcStatus {
  mode: string | null;
  spawned: boolean;
  pipe: string | null;
  connected: boolean;
  serverApp: string | null;
  serverVersion: string | null;
  serverMode: string | null;
  cacheRoot: string | null;
  framesReceived: number;
  lastError: string | null;
}

export type ViewportCause = "mounted" | "settled" | "resize" | "content" | "shown";

export const host = {
  windowState: () => invoke<WindowSnapshot>("hud_window_state"),
  monitors: () => invoke<MonitorRecord[]>("hud_monitors"),
  show: () => invoke<WindowSnapshot>("hud_show"),
  hide: (ms?: number) => invoke<WindowSnapshot>("hud_hide", ms === undefined ? {} : { ms }),
  probeClickThrough: (ms: number) => invoke<WindowSnapshot>("hud_probe_click_through", { ms }),
  coverMonitor: (index: number) => invoke<WindowSnapshot>("hud_cover_monitor", { index }),
  focusSelf: () => invoke<WindowSnapshot>("hud_focus_self"),
  restoreForeground: (ms?: number) =>
    invoke<WindowSnapshot>("hud_restore_foreground", ms === undefined ? {} : { ms }),
  openPanel: () => invoke<WindowSnapshot>("hud_open_panel"),
  closePanel: () => invoke<WindowSnapshot>("hud_close_panel"),
  togglePanel: () => invoke<WindowSnapshot>("hud_toggle_panel"),
  reportViewport: (
    cause: ViewportCause,
    width: number,
    height: number,
    dpr: number,
    doc: [number, number],
  ) => invoke<null>("hud_report_viewport", { cause, width, height, dpr, doc }),
  attachState: () => invoke<AttachState>("hud_attach_state"),
  setAttachFollow: (follow: boolean) => invoke<AttachState>("hud_set_attach_follow", { follow }),
  takeFirstAttach: () => invoke<AttachState>("hud_take_first_attach"),
  settings: () => invoke<Record<string, unknown>>("hud_settings"),
  inputState: () => invoke<{ hotkey: string | null }>("hud_input_state"),
  ipcStatus: () => invoke<IpcStatus>("hud_ipc_status"),
  ipcSend: (frame: unknown) => invoke<IpcStatus>("hud_ipc_send", { frame }),
  quit: () => invoke<never>("hud_quit"),
};
