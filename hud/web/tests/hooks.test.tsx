import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { ContentGate } from "../src/runtime/contentGate";
import { useContentGate } from "../src/runtime/hooks";
import { FakeHost, flush } from "./fakeHost";

let host: FakeHost;
let root: HTMLElement;

beforeEach(() => {
  host = new FakeHost().install();
  host.on("hud_set_content", () => null);
  root = document.createElement("div");
});
afterEach(() => render(null, root));

function Widget({ name, showing, gate }: { name: string; showing: boolean; gate: ContentGate }) {
  useContentGate(name, showing, gate);
  return <div>{name}</div>;
}

describe("content gate from components", () => {
  it("holds while a widget shows and releases on hide and unmount", async () => {
    const gate = new ContentGate();
    const draw = (voice: boolean | null, text: boolean | null) =>
      act(() => {
        render(
          <>
            {voice !== null && <Widget name="voice" showing={voice} gate={gate} />}
            {text !== null && <Widget name="text" showing={text} gate={gate} />}
          </>,
          root,
        );
      });
    // Each step: which widgets are mounted and showing → the gate's value.
    const steps: [boolean | null, boolean | null, boolean][] = [
      [false, false, false],
      [true, false, true],
      [true, true, true],
      [false, true, true],
      [false, null, false], // the text widget unmounts while showing
      [null, null, false],
    ];
    for (const [voice, text, visible] of steps) {
      draw(voice, text);
      expect(gate.visible).toBe(visible);
    }
    await flush();
    expect(host.calls.map((c) => c.args.visible)).toEqual([true, false]);
  });
});
