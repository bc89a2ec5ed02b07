// What the bench writes in its rows. Every text here is the bench's own fixed
// zh-TW wording (the bench has no catalogue); each function is pure so that
// the wording can be checked without a page.

import type {
  AttachState,
  HostSettings,
  IpcStatus,
  MonitorRecord,
  Rect,
  WindowSnapshot,
} from "../protocol";
import type { ViewportMeasurement } from "./viewportCheck";

/** green, amber, red; plain text has no tone. */
export type Tone = "ok" | "warn" | "bad";

export interface Cell {
  text: string;
  tone?: Tone;
}

const kNone = "-";

export const kReasonTexts: Readonly<Record<string, string>> = {
  blacklisted: "在停用清單裡",
  builtinTool: "是常見的工具軟體(內建停用清單)",
  ownApp: "是 tirnApp 自己的視窗",
  desktopShell: "是桌面 / 工作列",
  notCoveringWorkArea: "沒有蓋滿所在螢幕的工作區",
  notVisible: "最小化或被系統隱藏",
  unknownExe: "取不到執行檔路徑",
  unknownMonitor: "取不到所在螢幕的工作區",
};

export function reasonText(reason: string): string {
  return Object.hasOwn(kReasonTexts, reason) ? kReasonTexts[reason] : reason;
}

function text(value: unknown): string {
  return value === null || value === undefined ? kNone : String(value);
}

export function rectText(r: Rect): string {
  return `${r.x},${r.y} ${r.width}×${r.height}`;
}

// --- window primitives -----------------------------------------------------

export function onOff(open: boolean): string {
  return open ? "開" : "關";
}

export function styleCheckCell(check: WindowSnapshot["styleCheck"] | undefined): Cell {
  const missing = check?.missing ?? [];
  const unexpected = check?.unexpected ?? [];
  if (missing.length === 0 && unexpected.length === 0) return { text: "通過", tone: "ok" };
  const parts: string[] = [];
  if (missing.length > 0) parts.push(`缺 ${missing.join(", ")}`);
  if (unexpected.length > 0) parts.push(`多 ${unexpected.join(", ")}`);
  return { text: parts.join(" · "), tone: "bad" };
}

export function boundsText(w: WindowSnapshot): string {
  return rectText({
    x: w.position?.x ?? 0,
    y: w.position?.y ?? 0,
    width: w.size?.width ?? 0,
    height: w.size?.height ?? 0,
  });
}

export function monitorText(m: MonitorRecord | null | undefined): string {
  if (!m) return kNone;
  return `${text(m.name)} · dpi ${m.dpi ?? "取不到"} · scale ${text(m.scaleFactor)}`;
}

export function versionsText(w: WindowSnapshot): string {
  return `${w.appVersion || "不可得"} / ${w.webviewVersion || "不可得"}`;
}

export function logCell(w: WindowSnapshot): Cell {
  if (!w.logPath) return { text: "沒開 log(用 --log 啟動)" };
  if (w.logBroken) return { text: `${w.logPath}(寫入已失敗,之後只剩 stderr)`, tone: "warn" };
  return { text: w.logPath, tone: "ok" };
}

export function viewportCell(m: ViewportMeasurement | null): Cell {
  if (!m) return { text: "量測中" };
  const os = m.os ? `${m.os.width}x${m.os.height}` : "?";
  return {
    text: `OS ${os} · webview ${m.width}x${m.height} dpr=${m.dpr}`,
    tone: m.confirmed ? "warn" : undefined,
  };
}

export function webview2Text(w: WindowSnapshot): string {
  const env = w.webview2?.customEnvironment ? "自訂環境 ✓" : "自訂環境 ✗";
  const r = w.webview2?.reputationCheckingDisabled;
  const smart = r === true ? "已關 ✓" : r === false ? "關不掉 ✗" : "未套用";
  return `${env} · SmartScreen ${smart}`;
}

export function monitorButtonText(m: MonitorRecord): string {
  return `鋪滿螢幕 ${m.index}${m.primary ? "(主)" : ""} · dpi ${m.dpi ?? "?"}`;
}

// --- hotkey and input ------------------------------------------------------

export function hotkeyCell(input: { hotkey: string | null } | null): Cell {
  if (!input) return { text: kNone };
  if (input.hotkey) return { text: input.hotkey, tone: "ok" };
  return { text: "註冊失敗(可能被別的程式佔走)", tone: "bad" };
}

export function storedHotkeyText(settings: HostSettings | null): string {
  const hotkey = settings?.hotkey;
  return typeof hotkey === "string" && hotkey !== "" ? hotkey : kNone;
}

// --- attach tracking -------------------------------------------------------

export interface AttachRows {
  verdict: Cell;
  title: string;
  exe: string;
  ids: string;
  where: string;
  hint: Cell;
}

export function attachRows(state: AttachState | null): AttachRows {
  const a = state?.attached ?? null;
  let verdict: Cell = { text: kNone };
  if (state && a) verdict = { text: "附著", tone: "ok" };
  else if (state)
    verdict = { text: state.reason ? `不附著 · ${reasonText(state.reason)}` : "不附著" };
  const where = a
    ? `${rectText(a.bounds)} · 螢幕 ${a.monitor?.index ?? "對不到"} · dpi ${a.monitor?.dpi ?? "取不到"}`
    : kNone;
  return {
    verdict,
    title: a ? a.title : kNone,
    exe: a ? a.exe : kNone,
    ids: a ? `${a.pid} / ${a.hwnd}` : kNone,
    where,
    hint: state?.firstAttach
      ? { text: "這個 session 第一次遇到它(待消費)", tone: "warn" }
      : { text: "否" },
  };
}

// --- pipe client -----------------------------------------------------------

export function connectionCell(s: IpcStatus | null): Cell {
  if (!s) return { text: kNone };
  if (s.connected) {
    return {
      text: `已連上 ${text(s.serverApp)} ${text(s.serverVersion)}(server 說 mode=${s.serverMode ?? "?"},本地啟動 ${s.mode ?? "?"})`,
      tone: "ok",
    };
  }
  return { text: s.lastError ? `未連上 · ${s.lastError}` : "未連上" };
}

export function cacheRootText(s: IpcStatus | null): string {
  if (!s) return kNone;
  return s.cacheRoot ?? "(沒有 session)";
}
