import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { JoinLeaveBadges, kBadgeMs } from "../src/models/badges";
import { hotkeyLabel } from "../src/models/hotkeyLabel";
import { ShareFlow, kConfirmWaitMs, kLateWatchMs } from "../src/models/shareFlow";
import { ShareWatch, shareItems } from "../src/models/shareWatch";
import { ToastModel } from "../src/models/toast";
import { TransientMessage, kTransientFadeMs, kTransientOnMs } from "../src/models/transient";
import { activeRows, voiceRows } from "../src/models/voiceRows";
import type { RequestResult } from "../src/runtime/requests";
import { PageStore } from "../src/store/store";
import type { RosterEntry } from "../src/store/types";
import { entry, hello, roster, sessionStart } from "./frames";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("hotkey label", () => {
  it.each([
    ["Control+Shift+KeyH", "Ctrl + Shift + H"],
    ["Shift+Backquote", "Shift + `"],
    ["Super+Alt+Control+Digit5", "Ctrl + Alt + Win + 5"],
    ["Alt+Numpad7", "Alt + Num 7"],
    ["Control+NumpadSubtract", "Ctrl + Num −"],
    ["Shift+F12", "Shift + F12"],
    ["Control+ArrowUp", "Ctrl + ↑"],
    ["", ""],
  ])("%s → %s", (hotkey, label) => expect(hotkeyLabel(hotkey)).toBe(label));
});

describe("transient message phases", () => {
  it("on for 6 s, fading for 0.3 s, then off; a new restart value starts over", () => {
    const m = new TransientMessage();
    m.show(1);
    expect(m.phase.value).toBe("on");
    vi.advanceTimersByTime(kTransientOnMs - 1);
    m.show(1); // the same value does not restart it
    vi.advanceTimersByTime(1);
    expect(m.phase.value).toBe("fading");
    vi.advanceTimersByTime(kTransientFadeMs);
    expect(m.phase.value).toBe("off");
    m.show(2);
    expect(m.phase.value).toBe("on");
  });

  it("opening the panel fades an 'on' message at once", () => {
    const m = new TransientMessage();
    m.show("a");
    m.panelOpened();
    expect(m.phase.value).toBe("fading");
    vi.advanceTimersByTime(kTransientFadeMs);
    expect(m.phase.value).toBe("off");
  });
});

const member = (id: string): RosterEntry => ({
  user: { id, name: id, avatar: null, borderColor: null },
  muted: false,
  deafened: false,
  volume: 100,
  shares: [],
});

describe("join and leave badges", () => {
  it("marks arrivals and departures for 4 s with one timer at the earliest expiry", () => {
    const b = new JoinLeaveBadges();
    b.update([member("a"), member("b")]); // the first roster badges nobody
    expect(b.value.value.size).toBe(0);
    b.update([member("a"), member("c")]);
    expect([...b.value.value].map(([id, x]) => [id, x.kind])).toEqual([
      ["c", "join"],
      ["b", "leave"],
    ]);
    vi.advanceTimersByTime(1000);
    b.update([member("a"), member("c"), member("d")]);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(kBadgeMs - 1000);
    expect([...b.value.value.keys()]).toEqual(["d"]);
    vi.advanceTimersByTime(1000);
    expect(b.value.value.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a roster that becomes null empties the badges", () => {
    const b = new JoinLeaveBadges();
    b.update([member("a")]);
    b.update([]);
    expect(b.value.value.size).toBe(1);
    b.update(null);
    expect(b.value.value.size).toBe(0);
  });

  it("a leaver is listed as a gone row that never speaks", () => {
    const b = new JoinLeaveBadges();
    b.update([member("a"), member("b")]);
    b.update([member("a")]);
    const rows = voiceRows(
      { roster: [member("a")], speaking: new Set(["a", "b"]), selfUser: null },
      b.value.value,
    );
    expect(rows.map((r) => [r.entry.user.id, r.speaking, r.gone, r.badge])).toEqual([
      ["a", true, false, null],
      ["b", false, true, "leave"],
    ]);
  });
});

describe("active voice rows", () => {
  const rows = voiceRows(
    {
      roster: [member("me"), member("a"), member("b")],
      speaking: new Set(["a", "nobody"]),
      selfUser: member("me").user,
    },
    new Map(),
  );
  const ids = (r: typeof rows) => r.map((x) => x.entry.user.id);
  it.each([
    // panelOpen, pinned, selfKnown → ids
    [false, false, true, ["a"]],
    [false, true, true, ["me", "a", "b"]],
    [true, false, true, ["a", "b"]],
    [true, false, false, ["me", "a", "b"]],
  ])("panel %s, pinned %s, self known %s → %o", (panelOpen, pinned, selfKnown, expected) => {
    expect(ids(activeRows(rows, { hasRoster: true, panelOpen, pinned, selfKnown }))).toEqual(
      expected,
    );
  });
  it("without a roster nothing is active", () => {
    expect(
      activeRows(rows, { hasRoster: false, panelOpen: true, pinned: true, selfKnown: true }),
    ).toEqual([]);
  });
});

/** A share flow over a real store, with the request answered by the test. */
function shareSetup() {
  const store = new PageStore();
  for (const f of [hello(), sessionStart("s1"), roster("s1", [entry("me")])]) store.apply(f);
  const toast = new ToastModel();
  const answers: ((r: RequestResult) => void)[] = [];
  const shareCurrent = vi.fn(
    (_on: boolean) => new Promise<RequestResult>((resolve) => answers.push(resolve)),
  );
  const closePanel = vi.fn(() => Promise.resolve(null));
  const flow = new ShareFlow({
    state: () => store.get(),
    subscribe: (l) => store.subscribe(l),
    shareCurrent,
    closePanel,
    toast,
    hotkey: () => "Shift + `",
  });
  const stop = flow.start();
  const sharing = (on: boolean) =>
    store.apply(
      roster("s1", [
        entry("me", on ? { shares: [{ streamId: "x", userId: "me", kind: "screen" }] } : {}),
      ]),
    );
  const toastKey = () => {
    const c = toast.current.value;
    return c && "key" in c.main ? c.main.key : null;
  };
  return { store, toast, flow, stop, answers, shareCurrent, closePanel, sharing, toastKey };
}

const tick = () => vi.advanceTimersByTimeAsync(0);

describe("share flow", () => {
  it("a second toggle while pending does nothing; the roster confirms within the wait", async () => {
    const s = shareSetup();
    s.flow.toggle();
    s.flow.toggle();
    expect(s.shareCurrent).toHaveBeenCalledTimes(1);
    expect(s.shareCurrent).toHaveBeenCalledWith(true);
    expect(s.closePanel).toHaveBeenCalledTimes(1);
    expect(s.flow.pending.value).toBe("start");
    s.answers[0]({ ok: true });
    await tick();
    expect(s.flow.pending.value).toBe("start"); // waiting for the roster
    s.sharing(true);
    expect(s.flow.pending.value).toBeNull();
    expect(s.toastKey()).toBe("hud.shareStarted");
    expect(s.toast.current.value?.sub).toEqual({
      key: "hud.shareStartedHint",
      params: { key: "Shift + `" },
    });
  });

  it("no confirmation within 45 s: not-confirmed toast, and a share within the 90 s late watch still counts", async () => {
    const s = shareSetup();
    s.flow.toggle();
    s.answers[0]({ ok: true });
    await tick();
    vi.advanceTimersByTime(kConfirmWaitMs);
    expect(s.flow.pending.value).toBeNull();
    expect(s.toastKey()).toBe("hud.shareNotConfirmed");
    vi.advanceTimersByTime(60_000);
    s.sharing(true);
    expect(s.toastKey()).toBe("hud.shareStarted");
  });

  it("the late watch ends after 90 s", async () => {
    const s = shareSetup();
    s.flow.toggle();
    s.answers[0]({ ok: false, code: "timeout", message: null });
    await tick();
    expect(s.toastKey()).toBe("hud.shareNotConfirmed");
    vi.advanceTimersByTime(kLateWatchMs);
    s.sharing(true);
    expect(s.toastKey()).toBe("hud.shareNotConfirmed");
  });

  it.each([
    // direction, code → toast key (null: none)
    ["start", "share_busy", "hud.shareBusy"],
    ["stop", "share_busy", null],
    ["start", "no_attached_window", "hud.shareNoGame"],
    ["start", "window_gone", "hud.shareNoGame"],
    ["start", "not_in_voice", "hud.notInVoice"],
    ["stop", "not_in_voice", "hud.notInVoice"],
    ["stop", "disconnected", "hud.disconnected"],
    ["start", "ipc", "hud.shareFailed"],
    ["stop", "ipc", null],
  ])("%s failing with %s shows %s", async (direction, code, key) => {
    const s = shareSetup();
    if (direction === "stop") s.sharing(true);
    s.flow.toggle();
    expect(s.shareCurrent).toHaveBeenCalledWith(direction === "start");
    s.answers[0]({ ok: false, code, message: null });
    await tick();
    expect(s.flow.pending.value).toBeNull();
    expect(s.toastKey()).toBe(key);
  });

  it("an answer after the session ended toasts disconnected; one for another session is silent", async () => {
    const gone = shareSetup();
    gone.flow.toggle();
    gone.store.apply({ t: "session.end", sessionId: "s1" });
    gone.answers[0]({ ok: true });
    await tick();
    expect(gone.flow.pending.value).toBeNull();
    expect(gone.toastKey()).toBe("hud.disconnected");

    const stale = shareSetup();
    stale.flow.toggle();
    stale.store.apply(sessionStart("s2"));
    stale.answers[0]({ ok: true });
    await tick();
    expect(stale.flow.pending.value).toBeNull();
    expect(stale.toastKey()).toBeNull();
  });

  it("a send that throws ends a start with the failure toast", async () => {
    const s = shareSetup();
    s.shareCurrent.mockImplementationOnce(() => {
      throw new Error("no bridge");
    });
    s.flow.toggle();
    expect(s.flow.pending.value).toBeNull();
    expect(s.toastKey()).toBe("hud.shareFailed");
  });
});

describe("viewport reports", () => {
  it("reports at mount, 600 ms later, 150 ms after the last resize and 250 ms after each shown", async () => {
    const { startViewportReports } = await import("../src/models/viewport");
    const causes: string[] = [];
    const shown: (() => void)[] = [];
    const stop = startViewportReports({
      reportViewport: (r) => (causes.push(r.cause), Promise.resolve(null)),
      listen: (_e, handler) => (shown.push(() => handler(null)), Promise.resolve(() => {})),
    });
    expect(causes).toEqual(["mounted"]);
    vi.advanceTimersByTime(600);
    expect(causes).toEqual(["mounted", "settled"]);
    window.dispatchEvent(new Event("resize"));
    vi.advanceTimersByTime(100);
    window.dispatchEvent(new Event("resize"));
    vi.advanceTimersByTime(149);
    expect(causes).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(causes.at(-1)).toBe("resize");
    await vi.advanceTimersByTimeAsync(0);
    shown[0]();
    vi.advanceTimersByTime(250);
    expect(causes).toEqual(["mounted", "settled", "resize", "shown"]);
    stop();
    window.dispatchEvent(new Event("resize"));
    vi.advanceTimersByTime(1000);
    expect(causes).toHaveLength(4);
  });
});

describe("startup hint", () => {
  it("is raised once per first attach and hands the flag back", async () => {
    const { StartupHint } = await import("../src/models/startupHint");
    const { AttachMirror, PanelMirror } = await import("../src/runtime/mirrors");
    const store = new PageStore();
    const takeFirstAttach = vi.fn(() => Promise.resolve({} as never));
    const attach = new AttachMirror({
      listen: () => Promise.resolve(() => {}),
      attachState: () => Promise.resolve({ attached: null, reason: null, firstAttach: false }),
      takeFirstAttach,
    });
    const panel = new PanelMirror();
    const hint = new StartupHint();
    const stop = hint.start(store, attach, panel);
    attach.take({ attached: { exe: "g.exe", title: "G" }, firstAttach: true });
    // Without settings nothing happens yet.
    expect(hint.phases.phase.value).toBe("off");
    store.apply({ t: "settings", settings: { hotkey: "Control+KeyJ" } });
    expect(hint.phases.phase.value).toBe("on");
    expect(hint.key.value).toBe("Ctrl + J");
    expect(takeFirstAttach).toHaveBeenCalledTimes(1);
    expect(attach.value.value.firstAttach).toBe(false);
    vi.advanceTimersByTime(6300);
    expect(hint.phases.phase.value).toBe("off");
    stop();
  });
});

/** A share watch over a real store, with each request answered by the test. */
function watchSetup() {
  const store = new PageStore();
  for (const f of [
    hello(),
    sessionStart("s1"),
    roster("s1", [
      entry("me"),
      entry("b", { shares: [{ streamId: "st-b", userId: "b", kind: "screen" }] }),
    ]),
  ])
    store.apply(f);
  const answers: ((r: RequestResult) => void)[] = [];
  const watchShare = vi.fn(
    (_id: string, _on: boolean) => new Promise<RequestResult>((resolve) => answers.push(resolve)),
  );
  const watch = new ShareWatch({ state: () => store.get(), watchShare });
  const item = () => shareItems(store.get()).find((i) => i.share.streamId === "st-b")!;
  const watching = (open: boolean) =>
    store.apply({
      t: "pip.state",
      sessionId: "s1",
      watching: open ? [{ streamId: "st-b", open: true }] : [],
      limit: 2,
    });
  const shown = () => watch.shownFailure(store.get(), shareItems(store.get()));
  return { store, watch, watchShare, answers, item, watching, shown };
}

const kPipLimit: RequestResult = { ok: false, code: "pip_limit", message: null };

describe("share watch", () => {
  it("is busy while its request runs: a second click sends nothing", async () => {
    const w = watchSetup();
    const first = w.watch.toggle(w.item());
    expect(w.watch.running.value.has("st-b")).toBe(true);
    await w.watch.toggle(w.item());
    expect(w.watchShare).toHaveBeenCalledTimes(1);
    expect(w.watchShare).toHaveBeenCalledWith("st-b", true);
    w.answers[0]({ ok: true });
    await first;
    expect(w.watch.running.value.has("st-b")).toBe(false);
  });

  it("shows a failure until the share reaches the state that was asked for", async () => {
    const w = watchSetup();
    const done = w.watch.toggle(w.item());
    w.answers[0](kPipLimit);
    await done;
    expect(w.shown()).toMatchObject({ streamId: "st-b", on: true, code: "pip_limit" });
    w.watching(true);
    expect(w.shown()).toBeNull();
  });

  it.each([
    ["the session changed before the answer", "answer-late"],
    ["the session changed after the answer", "session-after"],
    ["the panel closed", "closed"],
  ])("shows no failure when %s", async (_label, when) => {
    const w = watchSetup();
    const done = w.watch.toggle(w.item());
    const moveOn = () =>
      [
        sessionStart("s2"),
        roster("s2", [entry("b", { shares: [{ streamId: "st-b", userId: "b", kind: "screen" }] })]),
      ].forEach((f) => w.store.apply(f));
    if (when === "answer-late") moveOn();
    w.answers[0](kPipLimit);
    await done;
    if (when === "session-after") moveOn();
    if (when === "closed") w.watch.clearFailure();
    expect(w.shown()).toBeNull();
  });

  it("a request that throws leaves the share clickable again", async () => {
    const w = watchSetup();
    w.watchShare.mockImplementationOnce(() => Promise.reject(new Error("bridge gone")));
    await expect(w.watch.toggle(w.item())).rejects.toThrow("bridge gone");
    expect(w.watch.running.value.size).toBe(0);
  });
});
