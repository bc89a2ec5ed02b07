// Panel 2: the hotkey and keyboard input. The field is there to try typing,
// including an input method, while the panel has the focus.

import type { BenchModel } from "../../bench/benchModel";
import { hotkeyCell, storedHotkeyText } from "../../bench/benchTexts";
import { BenchButton, ButtonBar, Note, Panel, Row, Rows } from "./parts";

export interface InputPanelProps {
  model: BenchModel;
}

export function InputPanel({ model }: InputPanelProps) {
  return (
    <Panel id="bench-input" title="快捷鍵與輸入(P1.3)">
      <Rows>
        <Row label="快捷鍵" value={hotkeyCell(model.input.value)} />
        <Row label="設定值" value={storedHotkeyText(model.settings.value)} />
      </Rows>
      <Note>
        <b>HUD 不掛任何鍵盤 hook</b>
        (2026-09-18 拍板):面板取得焦點之後,按鍵本來就不會進到遊戲。
        這裡要驗的是「面板打得了字」與「中文輸入法叫得出來」。
      </Note>
      <ButtonBar>
        <BenchButton label="開面板" onClick={model.openPanel} />
        <BenchButton label="返回遊戲" onClick={model.closePanel} />
      </ButtonBar>
      <input
        id="bench-composer"
        type="text"
        class="mt-2 w-full rounded border border-outline bg-black/40 px-2 py-1 text-sm text-foreground placeholder:text-muted"
        placeholder="模擬 composer:在這裡打字(含注音 / 拼音)"
      />
    </Panel>
  );
}
