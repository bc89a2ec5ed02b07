// The action frames the page sends to tirnApp. Requests resolve with their
// settlement; notifications are fire-and-forget. Views call these and never
// build frames themselves.

import { clamp } from "../store/normalize";
import type { Anchor, HudPageSettings } from "../store/types";
import {
  kRequestTimeoutMs,
  kSendWithAttachmentsTimeoutMs,
  randomId,
  type RequestResult,
  type RequestTable,
} from "./requests";

/** Volumes travel as whole numbers within 0..100. */
export function volumeValue(volume: number): number {
  return Math.round(clamp(volume, 0, 100, 100));
}

/** Upload ids follow the same pattern as request ids. */
export function newUploadId(): string {
  return randomId();
}

type DeepPartial<T> = { [K in keyof T]?: T[K] extends object ? DeepPartial<T[K]> : T[K] };

/** A settings patch: the settings shape with only the changed leaves. */
export type PrefsPatch = DeepPartial<Omit<HudPageSettings, "layout">> & {
  layout?: { voice?: Anchor; text?: Anchor };
};

export function createActions(table: RequestTable) {
  return {
    send(text: string, attachmentIds: string[] = []): Promise<RequestResult> {
      if (attachmentIds.length === 0) return table.request({ t: "action.send", text });
      return table.request(
        { t: "action.send", text, attachmentIds },
        kSendWithAttachmentsTimeoutMs,
      );
    },
    attachBegin(uploadId: string, filename: string, sizeBytes: number, mime: string) {
      return table.request(
        { t: "action.attach.begin", uploadId, filename, sizeBytes, mime },
        kRequestTimeoutMs,
      );
    },
    attachChunk(uploadId: string, chunkSeq: number, data: string) {
      return table.request({ t: "action.attach.chunk", uploadId, chunkSeq, data });
    },
    attachEnd(uploadId: string) {
      return table.request({ t: "action.attach.end", uploadId });
    },
    attachCancel(uploadId: string): void {
      table.notify({ t: "action.attach.cancel", uploadId });
    },
    setUserVolume(userId: string, volume: number): void {
      table.notify({ t: "action.setUserVolume", userId, volume: volumeValue(volume) });
    },
    setShareVolume(streamId: string, volume: number): void {
      table.notify({ t: "action.setShareVolume", streamId, volume: volumeValue(volume) });
    },
    setOutputVolume(volume: number): void {
      table.notify({ t: "action.setOutputVolume", volume: volumeValue(volume) });
    },
    setInputVolume(volume: number): void {
      table.notify({ t: "action.setInputVolume", volume: volumeValue(volume) });
    },
    toggleMute(): void {
      table.notify({ t: "action.toggleMute" });
    },
    toggleDeafen(): void {
      table.notify({ t: "action.toggleDeafen" });
    },
    leave(): Promise<RequestResult> {
      return table.request({ t: "action.leave" });
    },
    watchShare(streamId: string, on: boolean): Promise<RequestResult> {
      return table.request({ t: "action.watchShare", streamId, on });
    },
    shareCurrent(on: boolean): Promise<RequestResult> {
      return table.request({ t: "action.shareCurrent", on });
    },
    blacklistCurrent(exe: string, title: string): Promise<RequestResult> {
      return table.request({ t: "action.blacklistCurrent", exe, title });
    },
    prefs(patch: PrefsPatch): void {
      table.notify({ t: "action.prefs", patch });
    },
    /** Stage mode only: a line for tirnApp's log. */
    log(level: "info" | "warn", msg: string): void {
      table.notify({ t: "log", level, msg });
    },
  };
}

export type Actions = ReturnType<typeof createActions>;
