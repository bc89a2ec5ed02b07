// The bench view module. For now it shows the host's window state and pipe
// status and lists the frames that arrive through the intake.

import { render } from "preact";
import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { errorText } from "../bridge";
import { host, type IpcStatus } from "../runtime/host";
import { documentRuntimeDeps, startIntake } from "../runtime/hudRuntime";

const kFramesKept = 200;
const kRefreshMs = 1000;

interface ListedFrame {
  n: number;
  t: string;
  text: string;
}

const frames = signal<ListedFrame[]>([]);
const ipcStatus = signal<IpcStatus | null>(null);
const error = signal<string | null>(null);

function listFrame(frame: unknown, n: number): void {
  const t = typeof (frame as { t?: unknown })?.t === "string" ? (frame as { t: string }).t : "?";
  const text = JSON.stringify(frame).slice(0, 220);
  frames.value = [{ n, t, text }, ...frames.value].slice(0, kFramesKept);
}

async function refresh(): Promise<void> {
  try {
    ipcStatus.value = await host.ipcStatus();
    error.value = null;
  } catch (reason) {
    error.value = errorText(reason);
  }
}

export function BenchApp() {
  useEffect(() => {
    const { intake } = startIntake({
      ...documentRuntimeDeps(),
      onFrame: listFrame,
      onReset: () => (frames.value = []),
    });
    void refresh();
    const timer = setInterval(() => void refresh(), kRefreshMs);
    return () => {
      clearInterval(timer);
      intake.stop();
    };
  }, []);
  const status = ipcStatus.value;
  return (
    <main id="bench" class="p-4 text-sm text-foreground">
      <h1 class="mb-2 text-base font-bold">pipe client</h1>
      {error.value && <p class="text-danger">{error.value}</p>}
      <p>
        {status?.connected
          ? `已連上 ${String(status.serverApp)} ${String(status.serverVersion)}`
          : "未連上"}
        {" · "}收到訊息數 {String(status?.framesReceived ?? 0)}
      </p>
      <ul class="mt-2 font-mono text-xs">
        {frames.value.length === 0 && <li>(還沒有訊息)</li>}
        {frames.value.map((f) => (
          <li key={f.n}>
            <b>{f.t}</b> {f.text}
          </li>
        ))}
      </ul>
    </main>
  );
}

export function mountBench(root: HTMLElement): void {
  render(<BenchApp />, root);
}
