// The page's side of the bridge protocol: every host command with its
// arguments and answer, and every host event with its payload. Nothing else
// in the page spells a command or event name; the bridge only accepts the
// names listed here.

/** A rectangle in physical pixels of the virtual desktop. */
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

/** One frame of tirnApp as the host forwards it: numbered, never renumbered. */
export interface ForwardedFrame {
  n: number;
  frame: unknown;
}

export interface BacklogAnswer {
  overflowed: boolean;
  frames: ForwardedFrame[];
}

/** The host's own settings (hotkey, blacklist, startup hint, own executable). */
export interface HostSettings {
  hotkey: string;
  blacklist: string[];
  startupHint: boolean;
  appExe: string | null;
}

export type ViewportCause = "mounted" | "settled" | "resize" | "content" | "shown";

export interface ViewportReport {
  cause: ViewportCause;
  width: number;
  height: number;
  dpr: number;
  doc: [number, number];
}

type NoArgs = Record<string, never>;

/**
 * Every page command: its argument object and the answer it resolves with.
 * Answers arrive from outside the page, so readers still check their shape.
 */
export interface HostCommands {
  hud_window_state: { args: NoArgs; answer: WindowSnapshot };
  hud_monitors: { args: NoArgs; answer: MonitorRecord[] };
  hud_show: { args: NoArgs; answer: WindowSnapshot };
  hud_hide: { args: { ms?: number }; answer: WindowSnapshot };
  hud_set_click_through: { args: { on: boolean }; answer: WindowSnapshot };
  hud_probe_click_through: { args: { ms: number }; answer: WindowSnapshot };
  hud_set_bounds: { args: { rect: Rect }; answer: WindowSnapshot };
  hud_cover_monitor: { args: { index: number }; answer: WindowSnapshot };
  hud_focus_self: { args: NoArgs; answer: WindowSnapshot };
  hud_restore_foreground: { args: { ms?: number }; answer: WindowSnapshot };
  hud_open_panel: { args: NoArgs; answer: WindowSnapshot };
  hud_close_panel: { args: NoArgs; answer: WindowSnapshot };
  hud_toggle_panel: { args: NoArgs; answer: WindowSnapshot };
  hud_set_content: { args: { visible: boolean }; answer: null };
  hud_report_viewport: { args: ViewportReport; answer: null };
  hud_attach_state: { args: NoArgs; answer: AttachState };
  hud_reevaluate_attach: { args: NoArgs; answer: AttachState };
  hud_set_attach_follow: { args: { follow: boolean }; answer: AttachState };
  hud_take_first_attach: { args: NoArgs; answer: AttachState };
  hud_settings: { args: NoArgs; answer: HostSettings };
  hud_apply_settings: { args: { next: Partial<HostSettings> }; answer: HostSettings };
  hud_input_state: { args: NoArgs; answer: { hotkey: string | null } };
  hud_ipc_status: { args: NoArgs; answer: IpcStatus };
  hud_ipc_send: { args: { frame: unknown }; answer: IpcStatus };
  hud_ipc_backlog: { args: NoArgs; answer: BacklogAnswer };
  hud_ipc_resync: { args: NoArgs; answer: null };
  hud_quit: { args: NoArgs; answer: never };
}

export type CommandName = keyof HostCommands;
export type CommandArgs<C extends CommandName> = HostCommands[C]["args"];
export type CommandAnswer<C extends CommandName> = HostCommands[C]["answer"];

/** Every host event and its payload. */
export interface HostEvents {
  "hud://ipc": ForwardedFrame;
  "hud://panel": { open: boolean };
  "hud://attach": AttachState;
  "hud://shown": null;
}

export type EventName = keyof HostEvents;
