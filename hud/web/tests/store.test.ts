// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PageStore } from "../src/store/store";
import { initialState } from "../src/store/reducer";
import type { PageState } from "../src/store/types";
import {
  entry,
  hello,
  history,
  message,
  messageEdit,
  messageNew,
  openSession,
  roster,
  sessionStart,
  user,
} from "./frames";

type Obj = Record<string, unknown>;

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => warn.mockRestore());

/** Feeds frames into a fresh store, as the dispatcher would. */
function run(frames: unknown[]): PageState {
  const store = new PageStore();
  for (const f of frames) store.apply(f);
  return store.get();
}

const ids = (s: PageState) => s.messages?.map((m) => m.id) ?? null;
const rosterIds = (s: PageState) => s.roster?.map((e) => e.user.id) ?? null;
const warnings = () => warn.mock.calls.map((c) => String(c[0]));

describe("initial state and connection", () => {
  it("a fresh page is one whose link came and went before anything else arrived", () => {
    // The views cannot tell the two apart: nothing connected, no session
    // and nothing of one, no error.
    expect(run([hello(), { t: "hud.disconnected" }])).toEqual(new PageStore().get());
    expect(new PageStore().get()).toMatchObject({ connected: false, session: null });
  });

  it("starts with the settings of an empty settings frame, not yet received", () => {
    const fresh = new PageStore().get();
    const empty = run([{ t: "settings", settings: {} }]);
    expect(fresh.settings).toEqual(empty.settings);
    expect([fresh.settingsReceived, empty.settingsReceived]).toEqual([false, true]);
  });

  it.each([
    {
      name: "a complete hello",
      frame: hello(),
      server: { app: "tirnApp", version: "1.2.3", mode: "spawn" },
      self: "me",
    },
    {
      name: "non-string server members become ?",
      frame: hello({ server: { app: 7, version: null }, mode: undefined }),
      server: { app: "?", version: "?", mode: "?" },
      self: "me",
    },
    {
      name: "a server that is not an object",
      frame: hello({ server: "x", self: { id: "me" } }),
      server: { app: "?", version: "?", mode: "spawn" },
      self: null,
    },
    { name: "self null", frame: hello({ self: null }), server: undefined, self: null },
  ])("hello: $name", ({ frame, server, self }) => {
    const s = run([{ t: "error", code: "boom" }, frame]);
    expect(s.connected).toBe(true);
    if (server) expect(s.server).toEqual(server);
    expect(s.selfUser?.id ?? null).toBe(self);
    expect(s.lastError).toBeNull();
  });

  it("a hello ends the session; hud.disconnected also forgets the server and self", () => {
    const base = [
      ...openSession(),
      { t: "settings", settings: { scale: "large" } },
      { t: "theme", mode: "light", vars: {} },
      { t: "locale", locale: "zh-TW" },
      { t: "error", code: "E", message: "m" },
      { t: "hud.client.warning", reason: "w" },
    ];
    const again = run([...base, hello({ self: user("other") })]);
    expect(again).toMatchObject({ connected: true, session: null, roster: null, messages: null });
    expect(again.selfUser?.id).toBe("other");

    const gone = run([...base, { t: "hud.disconnected" }]);
    expect(gone).toMatchObject({
      connected: false,
      server: null,
      selfUser: null,
      session: null,
      roster: null,
      messages: null,
      settingsReceived: true,
      locale: "zh-TW",
      historyEpoch: 1,
      lastError: { code: "E", message: "m" },
      warnings: ["w"],
    });
    expect(gone.settings.scale).toBe("large");
    expect(gone.theme?.mode).toBe("light");
  });
});

describe("session binding", () => {
  it("ignores session-bound frames of another or no session, without a message", () => {
    const frames = [
      roster("s1", [entry("a")]), // before any session
      hello(),
      sessionStart("s1"),
      roster("s2", [entry("a")]),
      { t: "roster", entries: [entry("a")] }, // no sessionId at all
      { t: "speaking", sessionId: "s2", users: ["a"] },
      { t: "session.end", sessionId: "s2" },
      { t: "self", sessionId: "s2", muted: "bad" }, // would be malformed, but not ours
    ];
    const s = run(frames);
    expect(s.session?.id).toBe("s1");
    expect(s.roster).toBeNull();
    expect(s.speaking.size).toBe(0);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    { name: "the same id keeps roster and messages", next: "s1", roster: ["a"], messages: ["m1"] },
    { name: "a new id clears them", next: "s2", roster: null, messages: null },
  ])("session.start: $name", ({ next, roster: r, messages }) => {
    const s = run([
      hello(),
      sessionStart("s1"),
      roster("s1", [entry("a")]),
      history("s1", [message("m1")]),
      { t: "speaking", sessionId: "s1", users: ["a"] },
      sessionStart(next, { channelName: "renamed" }),
    ]);
    expect(s.session).toMatchObject({ id: next, channelName: "renamed" });
    expect(rosterIds(s)).toEqual(r);
    expect(ids(s)).toEqual(messages);
    expect(s.speaking.size).toBe(next === "s1" ? 1 : 0);
  });

  it("session.end of the current session resets it", () => {
    const s = run([...openSession(), { t: "session.end", sessionId: "s1" }]);
    expect(s).toMatchObject({ connected: true, session: null, roster: null, messages: null });
  });

  it("normalizes the session record", () => {
    const s = run([
      {
        t: "session.start",
        session: {
          id: "x",
          cacheRoot: "/c",
          serverName: 3,
          startedAt: "2026-01-02T03:04:05+02:00",
        },
      },
    ]);
    expect(s.session).toEqual({
      id: "x",
      cacheRoot: "/c",
      serverId: "",
      serverName: "",
      channelId: "",
      channelName: "",
      startedAt: "2026-01-02T01:04:05.000Z",
    });
  });
});

describe("message list", () => {
  it("history keeps the last 100 non-system messages and counts the epoch", () => {
    const list = Array.from({ length: 150 }, (_, i) =>
      message(`m${i}`, i % 10 === 9 ? { system: true } : {}),
    );
    const s = run([...openSession(), history("s1", list)]);
    const kept = list
      .filter((_, i) => i % 10 !== 9)
      .slice(-100)
      .map((m) => m.id);
    expect(ids(s)).toEqual(kept);
    expect(s.historyEpoch).toBe(2);
  });

  it("history replaces a repeated id in place", () => {
    const s = run([
      ...openSession(),
      history("s1", [message("a"), message("b"), message("a", { content: "again" })]),
    ]);
    expect(s.messages?.map((m) => [m.id, m.content])).toEqual([
      ["a", "again"],
      ["b", "text b"],
    ]);
  });

  it.each([
    {
      name: "new messages before the first history are ignored",
      frames: [hello(), sessionStart("s1"), messageNew("s1", message("x"))],
      expected: null,
    },
    {
      name: "a new message is appended",
      frames: [...openSession(), messageNew("s1", message("a")), messageNew("s1", message("b"))],
      expected: ["a", "b"],
    },
    {
      name: "an edit replaces in place",
      frames: [
        ...openSession(),
        history("s1", [message("a"), message("b")]),
        messageEdit("s1", message("a", { content: "edited", editedAt: "2026-12-16T09:00:00Z" })),
      ],
      expected: ["a", "b"],
    },
    {
      name: "an edit of an unknown id is ignored",
      frames: [...openSession(), history("s1", [message("a")]), messageEdit("s1", message("zz"))],
      expected: ["a"],
    },
    {
      name: "a system message removes the same id",
      frames: [
        ...openSession(),
        history("s1", [message("a"), message("b")]),
        messageNew("s1", message("a", { system: true })),
      ],
      expected: ["b"],
    },
    {
      name: "a system message for an unknown id is ignored",
      frames: [
        ...openSession(),
        history("s1", [message("a")]),
        messageNew("s1", message("q", { system: true })),
      ],
      expected: ["a"],
    },
    {
      name: "delete removes; a non-string id is ignored",
      frames: [
        ...openSession(),
        history("s1", [message("a"), message("b")]),
        { t: "message.delete", sessionId: "s1", messageId: "a" },
        { t: "message.delete", sessionId: "s1", messageId: 5 },
      ],
      expected: ["b"],
    },
    {
      name: "101 new messages keep the newest 100",
      frames: [
        ...openSession(),
        ...Array.from({ length: 101 }, (_, i) => messageNew("s1", message(`n${i}`))),
      ],
      expected: Array.from({ length: 100 }, (_, i) => `n${i + 1}`),
    },
  ])("$name", ({ frames, expected }) => {
    expect(ids(run(frames))).toEqual(expected);
  });

  it("keeps the edited content and normalized edit time", () => {
    const s = run([
      ...openSession(),
      history("s1", [message("a")]),
      messageEdit("s1", message("a", { content: "edited", editedAt: "2026-12-16T10:00:00+01:00" })),
    ]);
    expect(s.messages?.[0]).toMatchObject({
      content: "edited",
      editedAt: "2026-12-16T09:00:00.000Z",
    });
  });

  it("normalizes a message's members", () => {
    const s = run([
      ...openSession(),
      messageNew("s1", {
        ...message("a"),
        createdAt: "not a date",
        editedAt: 12,
        isSpoiler: "true",
        mentionsMe: true,
        replyTo: { id: "r", authorName: 4 },
        attachments: [
          { index: 0, kind: "image", filename: "a.png", local: null, pending: true },
          { index: 1, kind: "file", filename: "b.zip", local: "/x/b.zip", pending: true },
          { index: 2, kind: "image", filename: "c.png", local: "/x/c.png", pending: true },
        ],
        stickers: [{ id: "st1", pending: true }],
      }),
    ]);
    const m = s.messages![0];
    expect(m).toMatchObject({
      createdAt: "not a date",
      editedAt: null,
      isSpoiler: false,
      mentionsMe: true,
      mentionsEveryone: false,
      replyTo: { id: "r", authorName: "", excerpt: "" },
    });
    expect(m.attachments.map((a) => [a.local, a.pending])).toEqual([
      [null, true],
      [null, false],
      ["/x/c.png", false],
    ]);
    expect(m.stickers).toEqual([{ id: "st1", local: null, pending: true, width: 0, height: 0 }]);
  });
});

describe("roster", () => {
  it("normalizes entries and shares", () => {
    const s = run([
      ...openSession(),
      roster("s1", [
        {
          user: user("a", { avatar: 5, borderColor: "#abc" }),
          muted: 1,
          deafened: true,
          volume: 250,
          joinedAt: "2026-12-16 08:00:00Z",
          shares: [
            {
              streamId: "st",
              userId: "a",
              kind: "whip",
              hasAudio: "yes",
              volume: -3,
              label: "OBS",
            },
          ],
        },
      ]),
    ]);
    expect(s.roster).toEqual([
      {
        user: { id: "a", name: "name-a", avatar: null, borderColor: "#abc" },
        muted: false,
        deafened: true,
        volume: 100,
        joinedAt: "2026-12-16T08:00:00.000Z",
        shares: [
          { streamId: "st", userId: "a", kind: "whip", hasAudio: false, volume: 0, label: "OBS" },
        ],
      },
    ]);
  });

  it.each([
    {
      name: "a patch before the first roster changes nothing",
      frames: [
        hello(),
        sessionStart("s1"),
        { t: "roster.patch", sessionId: "s1", upsert: [entry("a")] },
      ],
      expected: null,
    },
    {
      name: "removes first, then upserts in place or appends",
      frames: [
        ...openSession(),
        roster("s1", [entry("a"), entry("b"), entry("c")]),
        {
          t: "roster.patch",
          sessionId: "s1",
          remove: ["a", "b"],
          upsert: [entry("c", { muted: true }), entry("b")],
        },
      ],
      expected: ["c", "b"],
    },
  ])("roster.patch: $name", ({ frames, expected }) => {
    expect(rosterIds(run(frames))).toEqual(expected);
  });
});

describe("malformed frames are dropped with their reason", () => {
  const session = openSession();
  it.each([
    {
      frame: { t: "identity", self: { id: 1, name: "x" } },
      reason: "identity.self is missing or malformed",
    },
    { frame: { t: "identity" }, reason: "identity.self is missing or malformed" },
    { frame: { t: "settings", settings: [1] }, reason: "settings is not an object" },
    { frame: { t: "theme", mode: "light", vars: "x" }, reason: "theme.vars is not an object" },
    { frame: { t: "locale", locale: "fr" }, reason: "unknown locale fr" },
    { frame: { t: "session.start", session: { id: "s9" } }, reason: "session is malformed" },
    {
      frame: roster("s1", [entry("a"), { user: { id: "b" } }]),
      reason: "roster has a malformed entry",
    },
    {
      frame: roster("s1", [entry("a", { shares: [{ streamId: "s", userId: "a", kind: "tv" }] })]),
      reason: "roster has a malformed entry",
    },
    {
      frame: { t: "roster.patch", sessionId: "s1", remove: [1] },
      reason: "roster.patch is malformed",
    },
    {
      frame: { t: "roster.patch", sessionId: "s1", upsert: {} },
      reason: "roster.patch is malformed",
    },
    { frame: { t: "self", sessionId: "s1", muted: true }, reason: "self is malformed" },
    {
      frame: { t: "speaking", sessionId: "s1", users: ["a", 2] },
      reason: "speaking.users is not a string list",
    },
    {
      frame: history("s1", [
        message("a"),
        message("b", { attachments: [{ index: 0, kind: "pdf", filename: "x" }] }),
      ]),
      reason: "history has a malformed message",
    },
    { frame: messageNew("s1", message("a", { author: null })), reason: "message is malformed" },
    { frame: messageNew("s1", message("a", { stickers: "x" })), reason: "message is malformed" },
    {
      frame: { t: "media.ready", sessionId: "s1", ref: { kind: "avatar", userId: "a" } },
      reason: "media ref is malformed",
    },
    {
      frame: { t: "media.failed", sessionId: "s1", ref: { kind: "attachment", messageId: "m" } },
      reason: "media ref is malformed",
    },
    {
      frame: { t: "pip.state", sessionId: "s1", watching: [{ open: true }] },
      reason: "pip.state is malformed",
    },
  ])("$frame.t: $reason", ({ frame, reason }) => {
    const store = new PageStore();
    for (const f of session) store.apply(f);
    const before = store.get();
    store.apply(frame);
    expect(store.get()).toBe(before);
    expect(warnings()).toEqual([`[hud] dropped ${frame.t}: ${reason}`]);
  });

  it("ignores frames without a string type and unknown types silently", () => {
    const store = new PageStore();
    const before = store.get();
    for (const f of [null, 3, [], { t: 5 }, { t: "mystery" }, { t: "pong" }]) store.apply(f);
    expect(store.get()).toBe(before);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe("voice, pip, errors and warnings", () => {
  it("self voice state clamps its volumes", () => {
    const s = run([
      ...openSession(),
      {
        t: "self",
        sessionId: "s1",
        muted: true,
        deafened: false,
        outputVolume: 140,
        inputVolume: "7",
      },
    ]);
    expect(s.selfVoice).toEqual({
      muted: true,
      deafened: false,
      outputVolume: 100,
      inputVolume: 100,
    });
  });

  it.each([
    { limit: 2.6, expected: 3 },
    { limit: 9, expected: 4 },
    { limit: "3", expected: 2 },
    { limit: 0.2, expected: 1 },
  ])("pip.state limit $limit gives $expected", ({ limit, expected }) => {
    const s = run([
      ...openSession(),
      { t: "pip.state", sessionId: "s1", watching: [{ streamId: "x", open: 1 }], limit },
    ]);
    expect(s.pip).toEqual({ watching: [{ streamId: "x", open: false }], limit: expected });
  });

  it("error frames and client warnings", () => {
    const reasons = Array.from({ length: 25 }, (_, i) => ({
      t: "hud.client.warning",
      reason: `w${i}`,
    }));
    const s = run([{ t: "error", code: 3, message: 4 }, ...reasons, { t: "hud.client.warning" }]);
    expect(s.lastError).toEqual({ code: "unknown", message: null });
    expect(s.warnings).toHaveLength(20);
    expect(s.warnings[0]).toBe("w6");
    expect(s.warnings.at(-1)).toBe("unknown");
  });

  it("theme keeps only string variables; any mode but light is dark", () => {
    expect(run([{ t: "theme", mode: "LIGHT", vars: { "--a": "1", "--b": 2 } }]).theme).toEqual({
      mode: "dark",
      vars: { "--a": "1" },
    });
  });

  it("identity null clears the local user", () => {
    expect(run([hello(), { t: "identity", self: null }]).selfUser).toBeNull();
    expect(run([hello({ self: null }), { t: "identity", self: user("z") }]).selfUser?.id).toBe("z");
  });
});

describe("avatar, sticker and media caches", () => {
  const avatarOf = (s: PageState, id: string) => s.avatars.get(id);

  it.each([
    {
      name: "first sight records the avatar",
      frames: [roster("s1", [entry("a", { user: user("a", { avatar: "/c/a.png" }) })])],
      expected: { path: "/c/a.png", failed: null },
    },
    {
      name: "a later user without avatar keeps a known path",
      frames: [
        roster("s1", [entry("a", { user: user("a", { avatar: "/c/a.png" }) })]),
        messageNew("s1", message("m", { author: user("a") })),
      ],
      expected: { path: "/c/a.png", failed: null },
    },
    {
      name: "a known failure survives a user without avatar",
      frames: [
        {
          t: "media.failed",
          sessionId: "s1",
          ref: { kind: "avatar", userId: "a" },
          reason: "too_large",
        },
        roster("s1", [entry("a")]),
      ],
      expected: { path: null, failed: "too_large" },
    },
    {
      name: "a new avatar replaces the path and clears the failure",
      frames: [
        {
          t: "media.failed",
          sessionId: "s1",
          ref: { kind: "avatar", userId: "a" },
          reason: "weird",
        },
        roster("s1", [entry("a", { user: user("a", { avatar: "/c/new.png" }) })]),
      ],
      expected: { path: "/c/new.png", failed: null },
    },
    {
      name: "media.ready sets the path",
      frames: [
        roster("s1", [entry("a")]),
        {
          t: "media.ready",
          sessionId: "s1",
          ref: { kind: "avatar", userId: "a" },
          local: "/c/r.png",
        },
      ],
      expected: { path: "/c/r.png", failed: null },
    },
  ])("avatar: $name", ({ frames, expected }) => {
    expect(avatarOf(run([...openSession(), ...frames]), "a")).toEqual(expected);
  });

  it("media.failed normalizes unknown reasons to error", () => {
    const s = run([
      ...openSession(),
      { t: "media.failed", sessionId: "s1", ref: { kind: "avatar", userId: "a" }, reason: "weird" },
    ]);
    expect(avatarOf(s, "a")).toEqual({ path: null, failed: "error" });
  });

  it("stickers: cache rule and media results keep the known size", () => {
    const withSticker = (id: string, ref: Obj) =>
      messageNew("s1", message(id, { stickers: [ref] }));
    const s = run([
      ...openSession(),
      withSticker("m1", { id: "st", local: "/c/st.png", width: 64, height: 48 }),
      withSticker("m2", { id: "st", local: null, pending: true, width: 1, height: 1 }), // known: unchanged
      {
        t: "media.failed",
        sessionId: "s1",
        ref: { kind: "sticker", stickerId: "st" },
        reason: "unsupported",
      },
      {
        t: "media.ready",
        sessionId: "s1",
        ref: { kind: "sticker", stickerId: "new" },
        local: "/c/n.png",
      },
    ]);
    expect(s.stickers.get("st")).toEqual({
      path: null,
      failed: "unsupported",
      width: 64,
      height: 48,
    });
    expect(s.stickers.get("new")).toEqual({ path: "/c/n.png", failed: null, width: 0, height: 0 });

    const later = run([
      ...openSession(),
      {
        t: "media.failed",
        sessionId: "s1",
        ref: { kind: "sticker", stickerId: "st" },
        reason: "error",
      },
      withSticker("m3", { id: "st", local: "/c/again.png", width: 20, height: 20 }),
    ]);
    expect(later.stickers.get("st")).toEqual({
      path: "/c/again.png",
      failed: "error",
      width: 20,
      height: 20,
    });
  });

  it("attachments: ready and failed results land on the image and in the failure map", () => {
    const m = message("m", {
      attachments: [
        { index: 0, kind: "image", filename: "a.png", local: null, pending: true },
        { index: 1, kind: "file", filename: "b.bin" },
      ],
    });
    const ref = (index: number) => ({ kind: "attachment", messageId: "m", index });
    const base = [...openSession(), messageNew("s1", m)];

    const failed = run([
      ...base,
      { t: "media.failed", sessionId: "s1", ref: ref(0), reason: "too_large" },
    ]);
    expect(failed.messages![0].attachments[0]).toMatchObject({ local: null, pending: false });
    expect([...failed.attachmentFailures]).toEqual([["m:0", "too_large"]]);

    const recovered = run([
      ...base,
      { t: "media.failed", sessionId: "s1", ref: ref(0), reason: "error" },
      { t: "media.ready", sessionId: "s1", ref: ref(0), local: "/c/a.png" },
    ]);
    expect(recovered.messages![0].attachments[0]).toMatchObject({
      local: "/c/a.png",
      pending: false,
    });
    expect(recovered.attachmentFailures.size).toBe(0);

    // Not an image, no such index, or no history yet: nothing changes.
    for (const frames of [
      [...base, { t: "media.failed", sessionId: "s1", ref: ref(1), reason: "error" }],
      [...base, { t: "media.failed", sessionId: "s1", ref: ref(7), reason: "error" }],
      [
        hello(),
        sessionStart("s1"),
        { t: "media.ready", sessionId: "s1", ref: ref(0), local: "/x" },
      ],
    ]) {
      const s = run(frames);
      expect(s.attachmentFailures.size).toBe(0);
      expect(s.messages?.[0]?.attachments[1]?.local ?? null).toBeNull();
    }
  });

  it("a session reset empties the caches", () => {
    const s = run([
      ...openSession(),
      roster("s1", [entry("a", { user: user("a", { avatar: "/c/a.png" }) })]),
      sessionStart("s2"),
    ]);
    expect(s.avatars.size).toBe(0);
  });
});

describe("store machinery", () => {
  it("notifies subscribers of each change with the previous state", () => {
    const store = new PageStore();
    const seen: [boolean, boolean][] = [];
    const stop = store.subscribe((now, before) => seen.push([before.connected, now.connected]));
    store.apply(hello());
    store.apply({ t: "mystery" }); // ignored: no notification
    store.apply({ t: "hud.disconnected" });
    stop();
    store.apply(hello());
    expect(seen).toEqual([
      [false, true],
      [true, false],
    ]);
  });

  it("selectors follow whole-state replacement", () => {
    const store = new PageStore();
    const connected = store.select((s) => s.connected);
    store.replace({ ...initialState(), connected: true });
    expect(connected.value).toBe(true);
  });
});
