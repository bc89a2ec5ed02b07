// Panel 4: the pipe client's status, two frames to send, and the frames
// that came in, newest first.

import type { BenchModel, ListedFrame } from "../../bench/benchModel";
import { cacheRootText, connectionCell } from "../../bench/benchTexts";
import { BenchButton, ButtonBar, Panel, Row, Rows } from "./parts";

export interface FrameListProps {
  frames: ListedFrame[];
}

export function FrameList({ frames }: FrameListProps) {
  return (
    <ol
      id="bench-frames"
      class="mt-2 min-h-24 flex-1 overflow-y-auto font-mono text-[11px] leading-snug"
    >
      {frames.length === 0 && <li class="text-muted">(還沒有訊息)</li>}
      {frames.map((f) => (
        <li key={f.n} class="bench-frame truncate" title={f.text}>
          <b class="text-accent">{f.t}</b> <span class="text-muted">{f.text}</span>
        </li>
      ))}
    </ol>
  );
}

export interface PipePanelProps {
  model: BenchModel;
}

export function PipePanel({ model }: PipePanelProps) {
  const s = model.ipc.value;
  return (
    <Panel id="bench-pipe" title="pipe client(P1.5)" grow>
      <Rows>
        <Row label="連線" value={connectionCell(s)} />
        <Row label="pipe" value={s?.pipe ?? "-"} />
        <Row label="快取根目錄" value={cacheRootText(s)} />
        <Row label="收到訊息數" value={s ? String(s.framesReceived) : "-"} />
      </Rows>
      <ButtonBar>
        <BenchButton label="送一則 action.send" onClick={model.sendAction} />
        <BenchButton label="送一則 log" onClick={model.sendLog} />
      </ButtonBar>
      <FrameList frames={model.frames.value} />
    </Panel>
  );
}
