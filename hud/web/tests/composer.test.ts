// The composer and its image upload against the fake host: frames go out
// through hud_ipc_send and are settled by acks the test answers with.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { signal, type Signal } from "@preact/signals";
import { createActions } from "../src/runtime/actions";
import { ComposerModel, kChunkBytes, type ObjectUrls } from "../src/models/composer";
import { RequestTable } from "../src/runtime/requests";
import { FakeHost, flush } from "./fakeHost";

type Frame = Record<string, unknown>;
/** How the fake tirnApp answers a request frame: ok, a failure code, or silence. */
type Answer = true | string | null;

let host: FakeHost;
let table: RequestTable;
let connected: Signal<boolean>;
let urls: ObjectUrls & { live: Set<string> };
let answer: (frame: Frame) => Answer;

beforeEach(() => {
  host = new FakeHost().install();
  table = new RequestTable();
  connected = signal(true);
  let n = 0;
  const live = new Set<string>();
  urls = {
    live,
    create: () => {
      const url = `blob:test/${++n}`;
      live.add(url);
      return url;
    },
    revoke: (url) => live.delete(url),
  };
  answer = () => true;
  host.on("hud_ipc_send", ({ frame }) => {
    const f = frame as Frame;
    if (typeof f.reqId !== "string") return null;
    const a = answer(f);
    if (a === null) return null;
    // The ack arrives after the send call returned, as over the pipe.
    queueMicrotask(() =>
      table.handleAck(
        a === true
          ? { reqId: f.reqId, ok: true }
          : { reqId: f.reqId, ok: false, error: { code: a, message: "no" } },
      ),
    );
    return null;
  });
});

afterEach(async () => {
  table.failAll("disconnected");
  await settle();
  delete window.tirnHost;
});

const composer = () => new ComposerModel(createActions(table), connected, urls);
const sent = (): Frame[] => host.sentFrames().map(({ reqId: _r, ...rest }) => rest);
const png = (size: number, name = "shot.png") => {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7 + 3) & 0xff;
  return new File([bytes], name, { type: "image/png" });
};
/** Lets the upload's chain of awaits (file read, acks) run to its end. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) {
    await flush(20);
    await new Promise((ok) => setTimeout(ok, 0));
  }
}

describe("image upload", () => {
  it("sends 400 000 bytes as begin, chunks 0, 1, 2 in Base64, end; then the send carries its id", async () => {
    const c = composer();
    const file = png(400_000);
    expect(c.paste([file])).toBe(true);
    expect(c.attachment.value).toMatchObject({ filename: "shot.png", ready: false });
    await settle();
    const id = c.attachment.value!.id;
    expect(id).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    expect(c.attachment.value!.ready).toBe(true);
    const frames = sent();
    expect(frames.map((f) => [f.t, f.chunkSeq])).toEqual([
      ["action.attach.begin", undefined],
      ["action.attach.chunk", 0],
      ["action.attach.chunk", 1],
      ["action.attach.chunk", 2],
      ["action.attach.end", undefined],
    ]);
    expect(frames[0]).toEqual({
      t: "action.attach.begin",
      uploadId: id,
      filename: "shot.png",
      sizeBytes: 400_000,
      mime: "image/png",
    });
    // The chunks are standard Base64 of consecutive 196 608-byte pieces.
    const decoded = frames
      .slice(1, 4)
      .map((f) => Uint8Array.from(atob(f.data as string), (ch) => ch.charCodeAt(0)));
    expect(decoded.map((d) => d.length)).toEqual([
      kChunkBytes,
      kChunkBytes,
      400_000 - 2 * kChunkBytes,
    ]);
    const whole = new Uint8Array(await file.arrayBuffer());
    expect(decoded.every((d, k) => d.every((b, i) => b === whole[k * kChunkBytes + i]))).toBe(true);

    c.setText("look");
    await c.send();
    expect(sent().at(-1)).toEqual({ t: "action.send", text: "look", attachmentIds: [id] });
    expect(c.text.value).toBe("");
    expect(c.attachment.value).toBeNull();
    expect(urls.live.size).toBe(0);
  });

  it("removing the image mid-way stops the upload and cancels it once", async () => {
    const c = composer();
    answer = (f) => (f.t === "action.attach.chunk" && f.chunkSeq === 1 ? null : true);
    c.paste([png(400_000)]);
    await settle();
    const id = c.attachment.value!.id;
    // Chunk 1 waits for its ack; the user removes the image.
    c.removeAttachment();
    expect(c.attachment.value).toBeNull();
    table.failAll("timeout"); // the unanswered chunk ends
    await settle();
    expect(sent().map((f) => [f.t, f.chunkSeq ?? null])).toEqual([
      ["action.attach.begin", null],
      ["action.attach.chunk", 0],
      ["action.attach.chunk", 1],
      ["action.attach.cancel", null],
    ]);
    expect(sent().at(-1)).toEqual({ t: "action.attach.cancel", uploadId: id });
    expect(c.note.value).toBeNull();
  });

  it("closing the panel cancels the upload", async () => {
    const c = composer();
    answer = (f) => (f.t === "action.attach.begin" ? null : true);
    c.paste([png(1000)]);
    await settle();
    c.close();
    expect(sent().map((f) => f.t)).toEqual(["action.attach.begin", "action.attach.cancel"]);
    expect(urls.live.size).toBe(0);
  });

  const failures: [string, string, string][] = [
    ["action.attach.begin", "upload_too_large", "hud.attachTooLarge"],
    ["action.attach.begin", "upload_busy", "hud.attachBusy"],
    ["action.attach.chunk", "upload_unknown", "hud.attachExpired"],
    ["action.attach.chunk", "not_in_voice", "hud.notInVoice"],
    ["action.attach.end", "upload_failed", "hud.attachFailed"],
    ["action.attach.end", "something_else", "hud.attachFailed"],
  ];
  it.each(failures)("%s failing with %s shows %s and cancels", async (step, code, note) => {
    const c = composer();
    answer = (f) => (f.t === step ? code : true);
    c.paste([png(1000)]);
    await settle();
    expect(c.note.value).toBe(note);
    expect(c.attachment.value).toBeNull();
    expect(sent().at(-1)).toMatchObject({ t: "action.attach.cancel" });
    expect(sent().filter((f) => f.t === "action.attach.cancel")).toHaveLength(1);
  });

  const rejected: [string, File, string][] = [
    ["an SVG", new File(["<svg/>"], "x.svg", { type: "image/svg+xml" }), "hud.attachImageOnly"],
    ["a text file", new File(["hi"], "x.txt", { type: "text/plain" }), "hud.attachImageOnly"],
    [
      "a 9 MB PNG",
      new File([new Uint8Array(9_000_000)], "big.png", { type: "image/png" }),
      "hud.attachTooLarge",
    ],
    ["an empty PNG", new File([], "e.png", { type: "image/png" }), "hud.attachFailed"],
  ];
  it.each(rejected)("pasting %s shows a note and sends nothing", async (_name, file, note) => {
    const c = composer();
    expect(c.paste([file])).toBe(true);
    await settle();
    expect(c.note.value).toBe(note);
    expect(c.attachment.value).toBeNull();
    expect(sent()).toEqual([]);
  });

  it("a second image while one is attached is refused; a paste without files is text", async () => {
    const c = composer();
    expect(c.paste([])).toBe(false);
    c.paste([png(10)]);
    c.paste([png(20, "second.png")]);
    expect(c.note.value).toBe("hud.attachBusy");
    await settle();
    expect(sent().filter((f) => f.t === "action.attach.begin")).toHaveLength(1);
  });
});

describe("sending", () => {
  it("ignores blank text, a disconnected page, a pending send and an unready image", async () => {
    const c = composer();
    c.setText("   \n");
    await c.send();
    c.setText("hi");
    connected.value = false;
    await c.send();
    expect(sent()).toEqual([]);
    connected.value = true;
    answer = () => null; // the first send waits
    const first = c.send();
    await c.send();
    expect(sent()).toEqual([{ t: "action.send", text: "hi" }]);
    table.failAll("disconnected");
    await first;
    expect(c.note.value).toBe("hud.sendNotConfirmed");
    expect(c.text.value).toBe("hi");

    answer = (f) => (f.t === "action.attach.end" ? null : true);
    c.paste([png(10)]);
    await settle();
    await c.send();
    expect(sent().filter((f) => f.t === "action.send")).toHaveLength(1);
  });

  it("keeps text typed while the send was on its way", async () => {
    const c = composer();
    answer = () => null;
    c.setText("first");
    const sending = c.send();
    c.setText("first, then more");
    table.failAll("ok-by-test");
    await sending;
    expect(c.text.value).toBe("first, then more");
  });

  const codes: [string, string, boolean][] = [
    ["timeout", "hud.sendNotConfirmed", false],
    ["disconnected", "hud.sendNotConfirmed", false],
    ["upload_unknown", "hud.attachExpired", true],
    ["upload_failed", "hud.attachFailed", false],
    ["not_in_voice", "hud.notInVoice", false],
    ["rate_limited", "hud.sendFailed", false],
  ];
  it.each(codes)("a send failing with %s shows %s", async (code, note, dropsImage) => {
    const c = composer();
    c.paste([png(10)]);
    await settle();
    answer = (f) => (f.t === "action.send" ? code : true);
    c.setText("with image");
    await c.send();
    expect(c.note.value).toBe(note);
    expect(c.attachment.value === null).toBe(dropsImage);
    expect(c.text.value).toBe("with image");
    c.dismissNote();
    expect(c.note.value).toBeNull();
  });
});
