// Panel 1: the window primitives. Live window state, the style check, the
// viewport check, and a button per primitive; the ones that undo themselves
// use the chosen delay.

import type { ReadonlySignal } from "@preact/signals";
import { kBenchDelays, type BenchModel } from "../../bench/benchModel";
import {
  boundsText,
  logCell,
  monitorButtonText,
  monitorText,
  onOff,
  styleCheckCell,
  versionsText,
  viewportCell,
  webview2Text,
} from "../../bench/benchTexts";
import type { ViewportMeasurement } from "../../bench/viewportCheck";
import type { WindowSnapshot } from "../../protocol";
import { BenchButton, ButtonBar, Note, Panel, Row, Rows, ToneText } from "./parts";

export interface ErrorLineProps {
  error: string | null;
}

export function ErrorLine({ error }: ErrorLineProps) {
  if (!error) return null;
  return (
    <p id="bench-error" role="alert" class="mb-2 break-all text-xs font-bold text-danger">
      {error}
    </p>
  );
}

export interface WindowRowsProps {
  window: WindowSnapshot | null;
  viewport: ViewportMeasurement | null;
}

export function WindowRows({ window: w, viewport }: WindowRowsProps) {
  // Every row is there before the first answer, so that nothing moves when it lands.
  const known = <T,>(f: (w: WindowSnapshot) => T, fallback: T): T => (w ? f(w) : fallback);
  return (
    <Rows>
      <Row label="visible / focused" value={known((w) => `${w.visible} / ${w.focused}`, "-")} />
      <Row
        label="clickThrough / panel"
        value={known((w) => `${w.clickThrough} / ${onOff(w.panelOpen)}`, "-")}
      />
      <Row label="bench" value={known((w) => String(w.bench), "-")} />
      <Row label="hwnd" value={known((w) => w.hwnd ?? "-", "-")} />
      <Row label="exStyle" value={known((w) => w.exStyle ?? "-", "-")} />
      <Row label="style" value={known((w) => w.style ?? "-", "-")} />
      <Row label="樣式檢查" value={known((w) => styleCheckCell(w.styleCheck), { text: "-" })} />
      <Row label="bounds (physical)" value={known(boundsText, "-")} />
      <Row label="monitor / dpi" value={known((w) => monitorText(w.monitor), "-")} />
      <Row label="app / webview2" value={known(versionsText, "-")} />
      <Row label="log / 視口" value={known(logCell, { text: "-" })}>
        {" · "}
        <ToneText cell={viewportCell(viewport)} />
      </Row>
      <Row label="webview2 減害" value={known(webview2Text, "-")} />
    </Rows>
  );
}

export interface QuitButtonProps {
  armed: boolean;
  onQuit: () => void;
  onCancel: () => void;
}

export function QuitButton({ armed, onQuit, onCancel }: QuitButtonProps) {
  return (
    <>
      <BenchButton label={armed ? "再按一次就結束" : "結束 tirnHUD"} danger onClick={onQuit} />
      {armed && <BenchButton label="取消" onClick={onCancel} />}
    </>
  );
}

export interface WindowPanelProps {
  model: BenchModel;
  viewport: ReadonlySignal<ViewportMeasurement | null>;
}

export function WindowPanel({ model, viewport }: WindowPanelProps) {
  const w = model.window.value;
  const n = model.delay.value;
  const unknown = w === null;
  return (
    <Panel id="bench-window" title="視窗原語(P1.2)">
      <Note>背景應該看得到桌面 / 遊戲。若整個視窗是黑的,transparent 沒生效。</Note>
      <ErrorLine error={model.error.value} />
      <WindowRows window={w} viewport={viewport.value} />
      <ButtonBar>
        {kBenchDelays.map((d) => (
          <BenchButton
            key={d}
            label={`${d}s`}
            chosen={d === n}
            onClick={() => (model.delay.value = d)}
          />
        ))}
      </ButtonBar>
      <ButtonBar>
        <BenchButton label="show" onClick={model.show} />
        <BenchButton label={`hide(${n}s 後自動回來)`} disabled={unknown} onClick={model.hide} />
        <BenchButton
          label={`穿透 ${n} 秒後還原`}
          disabled={unknown}
          onClick={model.probeClickThrough}
        />
        <BenchButton label="取得焦點" onClick={model.focusSelf} />
        <BenchButton label="還原前景" disabled={unknown} onClick={model.restoreForeground} />
        <QuitButton
          armed={model.quitArming.armed.value}
          onQuit={model.quit}
          onCancel={() => model.quitArming.cancel()}
        />
      </ButtonBar>
      <ButtonBar>
        {model.monitors.value.map((m) => (
          <BenchButton
            key={m.index}
            label={monitorButtonText(m)}
            onClick={() => void model.coverMonitor(m.index)}
          />
        ))}
      </ButtonBar>
    </Panel>
  );
}
