import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import type { PrefsPatch } from "../src/runtime/actions";
import { WidgetSurface } from "../src/widgets/WidgetSurface";
import { DialogStack, isEscape } from "../src/models/dialogs";
import { StageImageLog } from "../src/models/stageImageLog";

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement("div");
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

function pointer(type: string, x: number, y: number, buttons = 1): PointerEvent {
  return new PointerEvent(type, {
    bubbles: true,
    clientX: x,
    clientY: y,
    button: 0,
    buttons,
    pointerId: 1,
  });
}

/** A text-like widget of 27 em at 14 px (378 px wide), resized from its handle. */
function resizeBy(dx: number, dy: number): PrefsPatch[] {
  const sent: PrefsPatch[] = [];
  act(() => {
    render(
      <WidgetSurface
        name="text"
        anchor={{ corner: "bl", dx: 16, dy: 16 }}
        bgOpacity={0.5}
        fgOpacity={1}
        interactive={true}
        onPrefs={(p) => sent.push(p)}
        size={{ widthEm: 27, maxHeightPct: 36 }}
        resizeLabel="Drag to resize"
      >
        <p>chat</p>
      </WidgetSurface>,
      root,
    );
  });
  const widget = root.querySelector("section") as HTMLElement;
  vi.spyOn(widget, "getBoundingClientRect").mockReturnValue(
    DOMRect.fromRect({ x: 16, y: 500, width: 378, height: 288 }),
  );
  const handle = root.querySelector(".hud-widget-resize") as HTMLElement;
  act(() => {
    handle.dispatchEvent(pointer("pointerdown", 390, 780));
  });
  act(() => {
    handle.dispatchEvent(pointer("pointermove", 390 + dx, 780 + dy));
  });
  act(() => {
    handle.dispatchEvent(pointer("pointerup", 390 + dx, 780 + dy, 0));
  });
  return sent;
}

describe("widget surface gestures", () => {
  beforeEach(() => {
    vi.spyOn(window, "getComputedStyle").mockReturnValue({
      fontSize: "14px",
    } as CSSStyleDeclaration);
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    // pointer travel → width in em and height in % of the window (768 px)
    [5000, 5000, 44, 70],
    [-5000, -5000, 18, 20],
    [14, 0, 28, Math.round((288 / window.innerHeight) * 100)],
  ])("a resize by (%s, %s) sends width %s em and height %s %%", (dx, dy, widthEm, pct) => {
    const sent = resizeBy(dx, dy);
    expect(sent).toHaveLength(1);
    expect(sent[0].text).toEqual({ widthEm, maxHeightPct: Math.min(70, Math.max(20, pct)) });
    expect(sent[0].layout?.text?.corner).toMatch(/^(tl|tr|bl|br)$/);
  });

  it("a press on the handle without movement sends nothing", () => {
    expect(resizeBy(0, 0)).toEqual([]);
  });
});

describe("Escape and dialogs", () => {
  it.each([
    [{ key: "Escape", isComposing: false, keyCode: 27 }, true],
    [{ key: "Escape", isComposing: true, keyCode: 27 }, false],
    [{ key: "Escape", isComposing: false, keyCode: 229 }, false],
    [{ key: "Enter", isComposing: false, keyCode: 13 }, false],
  ])("%o is Escape: %s", (e, yes) => expect(isEscape(e)).toBe(yes));

  it("offers Escape to the newest dialog first", () => {
    const stack = new DialogStack();
    const seen: string[] = [];
    stack.open(() => (seen.push("old"), true));
    const closeNew = stack.open(() => (seen.push("new"), false));
    expect(stack.offerEscape()).toBe(true);
    expect(seen).toEqual(["new", "old"]);
    closeNew();
    expect(new DialogStack().offerEscape()).toBe(false);
  });
});

describe("stage image log", () => {
  it("reports each URL once per outcome, and only in stage mode", () => {
    const lines: string[] = [];
    const log = new StageImageLog(true, (level, msg) => lines.push(`${level} ${msg}`));
    log.report("avatar", "hudcache://a", "loaded");
    log.report("avatar", "hudcache://a", "loaded");
    log.report("attachment", "hudcache://b", "failed");
    log.report("avatar", "hudcache://a", "failed");
    expect(lines).toEqual([
      "info stage: avatar loaded via hudcache",
      "warn stage: attachment failed via hudcache",
      "warn stage: avatar failed via hudcache",
    ]);
    const quiet: string[] = [];
    new StageImageLog(false, (_l, m) => quiet.push(m)).report("avatar", "x", "loaded");
    expect(quiet).toEqual([]);
  });
});
