// Builders for the frames tirnApp sends, with only the members a test cares
// about spelled out.

type Obj = Record<string, unknown>;

export const user = (id: string, extra: Obj = {}): Obj => ({ id, name: `name-${id}`, ...extra });

export const message = (id: string, extra: Obj = {}): Obj => ({
  id,
  channelId: "c1",
  content: `text ${id}`,
  createdAt: "2026-12-16T08:00:00.000Z",
  author: user("u1"),
  ...extra,
});

export const entry = (userId: string, extra: Obj = {}): Obj => ({ user: user(userId), ...extra });

export const hello = (extra: Obj = {}): Obj => ({
  t: "hello",
  self: user("me"),
  server: { app: "tirnApp", version: "1.2.3" },
  mode: "spawn",
  ...extra,
});

export const sessionStart = (id: string, extra: Obj = {}): Obj => ({
  t: "session.start",
  session: { id, cacheRoot: `C:\\cache\\${id}`, channelName: `chan-${id}`, ...extra },
});

export const roster = (sessionId: string, entries: Obj[]): Obj => ({
  t: "roster",
  sessionId,
  entries,
});

export const history = (sessionId: string, messages: Obj[]): Obj => ({
  t: "history",
  sessionId,
  messages,
});

export const messageNew = (sessionId: string, m: Obj): Obj => ({
  t: "message.new",
  sessionId,
  message: m,
});

export const messageEdit = (sessionId: string, m: Obj): Obj => ({
  t: "message.edit",
  sessionId,
  message: m,
});

export const ack = (reqId: unknown, ok: boolean, error?: Obj): Obj =>
  error ? { t: "ack", reqId, ok, error } : { t: "ack", reqId, ok };

/** A session "s1" with an empty roster and history, after a hello. */
export const openSession = (sessionId = "s1"): Obj[] => [
  hello(),
  sessionStart(sessionId),
  roster(sessionId, []),
  history(sessionId, []),
];
