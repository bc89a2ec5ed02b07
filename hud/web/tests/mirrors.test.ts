import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AttachMirror, PanelMirror, kStageGame } from "../src/runtime/mirrors";
import { ContentGate } from "../src/runtime/contentGate";
import { FakeHost, flush } from "./fakeHost";

let host: FakeHost;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  host = new FakeHost().install();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => warn.mockRestore());

/** A command answer the test releases when it wants. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (r: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const attachState = (exe: string | null, firstAttach = false) => ({
  attached:
    exe === null ? null : { hwnd: "0x1A", pid: 7, exe, title: `title of ${exe}`, bounds: {} },
  reason: exe === null ? "notVisible" : null,
  firstAttach,
});

describe("panel mirror", () => {
  it("takes panelOpen from the window state when no event came first", async () => {
    host.on("hud_window_state", () => ({ panelOpen: true, bench: false }));
    const mirror = new PanelMirror();
    await mirror.start();
    expect(mirror.open.value).toBe(true);
    host.emit("hud://panel", { open: false });
    expect(mirror.open.value).toBe(false);
  });

  it("an event that arrives before the read finishes wins over the read", async () => {
    const read = deferred<unknown>();
    host.on("hud_window_state", () => read.promise);
    const mirror = new PanelMirror();
    const started = mirror.start();
    await flush();
    host.emit("hud://panel", { open: true });
    read.resolve({ panelOpen: false });
    await started;
    expect(mirror.open.value).toBe(true);
  });

  it("a failed read is logged and the mirror still follows events", async () => {
    host.on("hud_window_state", () => {
      throw "window gone";
    });
    const mirror = new PanelMirror();
    await mirror.start();
    expect(warn).toHaveBeenCalledWith("[hud] could not follow the panel state:", "window gone");
    host.emit("hud://panel", { open: true });
    expect(mirror.open.value).toBe(true);
  });
});

describe("attach mirror", () => {
  it("reads the tracker after listening and maps the payload", async () => {
    host.on("hud_attach_state", () => attachState("C:\\g\\a.exe", true));
    const mirror = new AttachMirror();
    await mirror.start(false);
    expect(mirror.value.value).toEqual({
      game: { exe: "C:\\g\\a.exe", title: "title of C:\\g\\a.exe" },
      firstAttach: true,
    });
  });

  it("an event before the read wins; equal games keep the same object", async () => {
    const read = deferred<unknown>();
    host.on("hud_attach_state", () => read.promise);
    const mirror = new AttachMirror();
    const started = mirror.start(false);
    await flush();
    host.emit("hud://attach", attachState("C:\\g\\b.exe"));
    read.resolve(attachState("C:\\g\\old.exe", true));
    await started;
    const first = mirror.value.value;
    expect(first.game?.exe).toBe("C:\\g\\b.exe");
    expect(first.firstAttach).toBe(false);

    // Same exe and title with new bounds: nothing changes, not even identity.
    host.emit("hud://attach", {
      ...attachState("C:\\g\\b.exe"),
      attached: { ...attachState("C:\\g\\b.exe").attached, bounds: { x: 5 } },
    });
    expect(mirror.value.value).toBe(first);
    // Only firstAttach changes: the game object is kept.
    host.emit("hud://attach", attachState("C:\\g\\b.exe", true));
    expect(mirror.value.value.game).toBe(first.game);
    expect(mirror.value.value.firstAttach).toBe(true);
    // Detached.
    host.emit("hud://attach", attachState(null));
    expect(mirror.value.value).toEqual({ game: null, firstAttach: false });
  });

  it("a failed read is logged", async () => {
    host.on("hud_attach_state", () => {
      throw "no overlay";
    });
    await new AttachMirror().start(false);
    expect(warn).toHaveBeenCalledWith("[hud] could not follow the attach state:", "no overlay");
  });

  it("stage mode uses the fake game and never asks the host", async () => {
    const mirror = new AttachMirror();
    await mirror.start(true);
    expect(mirror.value.value).toEqual({ game: kStageGame, firstAttach: true });
    expect(kStageGame).toEqual({
      exe: "C:\\Games\\tirnHUD Stage\\stage.exe",
      title: "tirnHUD Stage",
    });
    await mirror.takeFirstAttach();
    expect(mirror.value.value.firstAttach).toBe(false);
    expect(host.calls).toEqual([]);
    expect(host.listenerCount("hud://attach")).toBe(0);
  });

  it("taking the first-attach flag clears it again after the host answers", async () => {
    host.on("hud_attach_state", () => attachState("C:\\g\\a.exe", true));
    const take = deferred<unknown>();
    host.on("hud_take_first_attach", () => take.promise);
    const mirror = new AttachMirror();
    await mirror.start(false);
    const taking = mirror.takeFirstAttach();
    expect(mirror.value.value.firstAttach).toBe(false);
    // The host raises it again before it answers the take.
    host.emit("hud://attach", attachState("C:\\g\\a.exe", true));
    expect(mirror.value.value.firstAttach).toBe(true);
    take.resolve(attachState("C:\\g\\a.exe", false));
    await taking;
    expect(mirror.value.value.firstAttach).toBe(false);
    expect(host.calls.map((c) => c.command)).toEqual(["hud_attach_state", "hud_take_first_attach"]);
  });

  it("a failed take is logged", async () => {
    host.on("hud_attach_state", () => attachState("C:\\g\\a.exe", true));
    host.on("hud_take_first_attach", () => {
      throw "no tracker";
    });
    const mirror = new AttachMirror();
    await mirror.start(false);
    await mirror.takeFirstAttach();
    expect(warn).toHaveBeenCalledWith("[hud] could not take the first-attach flag:", "no tracker");
  });
});

describe("content gate", () => {
  it("sends only changes of the combined value, and the current value on start", async () => {
    host.on("hud_set_content", () => null);
    const gate = new ContentGate();
    gate.resend();
    gate.set("voice", true);
    gate.set("text", true); // still visible: nothing sent
    gate.set("voice", false);
    gate.set("text", false);
    gate.set("text", false);
    gate.resend(); // forgets: sends the current value again
    await flush();
    expect(host.calls.map((c) => c.args.visible)).toEqual([false, true, false, false]);
  });

  it("a failed update forgets the last value so the next change is sent", async () => {
    let fail = true;
    host.on("hud_set_content", () => {
      if (fail) throw "window gone";
      return null;
    });
    const gate = new ContentGate();
    gate.set("hint", true);
    await flush();
    expect(warn).toHaveBeenCalledWith("[hud] content gate update failed:", "window gone");
    fail = false;
    gate.set("hint", false);
    gate.set("hint", true);
    await flush();
    expect(host.calls.map((c) => c.args.visible)).toEqual([true, false, true]);
  });
});
