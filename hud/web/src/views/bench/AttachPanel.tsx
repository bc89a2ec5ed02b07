// Panel 3: what the attach tracker decided about the foreground window.
// There is deliberately no "decide again" button: while it is pressed the
// foreground is the bench itself.

import type { BenchModel } from "../../bench/benchModel";
import { attachRows } from "../../bench/benchTexts";
import { BenchButton, ButtonBar, Note, Panel, Row, Rows } from "./parts";

export interface AttachPanelProps {
  model: BenchModel;
}

export function AttachPanel({ model }: AttachPanelProps) {
  const rows = attachRows(model.attach.value);
  return (
    <Panel id="bench-attach" title="附著視窗追蹤(P1.4)">
      <Note>
        判定會在<b>前景視窗變動時自動更新</b> —— 切到別的視窗、再切回來看結果。
        這裡沒有「重新判定」按鈕是刻意的:按按鈕的當下前景就是這個視窗,問誰都只會問到自己。
        <br />
        「跟隨」在驗證台預設關著 —— 開了之後這個視窗會跟著前景視窗跑掉,按鈕就按不到了。
      </Note>
      <Rows>
        <Row label="判定" value={rows.verdict} />
        <Row label="標題" value={rows.title} />
        <Row label="執行檔" value={rows.exe} />
        <Row label="pid / hwnd" value={rows.ids} />
        <Row label="邊界 / 螢幕" value={rows.where} />
        <Row label="啟動提示" value={rows.hint} />
      </Rows>
      <ButtonBar>
        <BenchButton label="跟隨 開" onClick={() => void model.setAttachFollow(true)} />
        <BenchButton label="跟隨 關" onClick={() => void model.setAttachFollow(false)} />
        <BenchButton label="消費啟動提示" onClick={model.takeFirstAttach} />
      </ButtonBar>
    </Panel>
  );
}
