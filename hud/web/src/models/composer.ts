// The panel's composer: the text being written, one pasted image and its
// upload to tirnApp in Base64 chunks, and the note that tells the user what
// went wrong. It lives only while the panel is open.

import { signal, type ReadonlySignal } from "@preact/signals";
import type { TextKey } from "../runtime/catalogue";
import { newUploadId, type Actions } from "../runtime/actions";
import type { RequestResult } from "../runtime/requests";

export const kMaxComposerChars = 10_000;
export const kMaxAttachBytes = 8 * 1024 * 1024;
/** A multiple of 3, so that every chunk is Base64 without padding but the last. */
export const kChunkBytes = 196_608;

export type ComposerActions = Pick<
  Actions,
  "send" | "attachBegin" | "attachChunk" | "attachEnd" | "attachCancel"
>;

export interface ComposerAttachment {
  id: string;
  filename: string;
  previewUrl: string;
  ready: boolean;
}

export interface ObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

const documentUrls: ObjectUrls = {
  create: (blob) => URL.createObjectURL(blob),
  revoke: (url) => URL.revokeObjectURL(url),
};

/** Standard Base64 of a byte range, without building one huge string at once. */
export function base64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

function sendFailureNote(code: string): TextKey {
  switch (code) {
    case "timeout":
    case "disconnected":
      return "hud.sendNotConfirmed";
    case "upload_unknown":
      return "hud.attachExpired";
    case "upload_failed":
      return "hud.attachFailed";
    case "not_in_voice":
      return "hud.notInVoice";
    default:
      return "hud.sendFailed";
  }
}

function uploadFailureNote(code: string): TextKey {
  switch (code) {
    case "upload_too_large":
      return "hud.attachTooLarge";
    case "upload_busy":
      return "hud.attachBusy";
    case "upload_unknown":
      return "hud.attachExpired";
    case "not_in_voice":
      return "hud.notInVoice";
    default:
      return "hud.attachFailed";
  }
}

/** The one upload in flight; `cancelled` makes the cancel frame go out once. */
interface Upload {
  id: string;
  started: boolean;
  cancelled: boolean;
}

/** The files a paste carries: file items first, else the file list. */
export function pastedFiles(data: DataTransfer | null): File[] {
  if (!data) return [];
  const fromItems: File[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== "file") continue;
    const file = item.getAsFile();
    if (file) fromItems.push(file);
  }
  return fromItems.length > 0 ? fromItems : Array.from(data.files ?? []);
}

export class ComposerModel {
  private readonly textState = signal("");
  private readonly noteState = signal<TextKey | null>(null);
  private readonly pendingState = signal<string | null>(null);
  private readonly attachmentState = signal<ComposerAttachment | null>(null);
  private upload: Upload | null = null;
  private closed = false;

  constructor(
    private readonly actions: ComposerActions,
    private readonly connected: ReadonlySignal<boolean>,
    private readonly urls: ObjectUrls = documentUrls,
  ) {}

  get text(): ReadonlySignal<string> {
    return this.textState;
  }
  get note(): ReadonlySignal<TextKey | null> {
    return this.noteState;
  }
  /** The text being sent, or null. */
  get pending(): ReadonlySignal<string | null> {
    return this.pendingState;
  }
  get attachment(): ReadonlySignal<ComposerAttachment | null> {
    return this.attachmentState;
  }

  setText(text: string): void {
    this.textState.value =
      text.length > kMaxComposerChars ? text.slice(0, kMaxComposerChars) : text;
  }

  dismissNote(): void {
    this.noteState.value = null;
  }

  /** Sends the text and the attachment; answers when the send is settled. */
  async send(): Promise<void> {
    const text = this.textState.peek();
    const attachment = this.attachmentState.peek();
    if (attachment && !attachment.ready) return;
    if (this.pendingState.peek() !== null || !this.connected.peek()) return;
    if (text.trim() === "" && !attachment) return;
    this.pendingState.value = text;
    const result = await this.actions.send(text, attachment ? [attachment.id] : []);
    this.pendingState.value = null;
    if (this.closed) return;
    if (result.ok) {
      if (this.textState.peek() === text) this.textState.value = "";
      if (attachment) this.dropPreview(attachment.id);
      this.noteState.value = null;
      return;
    }
    if (result.code === "upload_unknown" && attachment) this.dropPreview(attachment.id);
    this.noteState.value = sendFailureNote(result.code);
  }

  /**
   * Takes the files of a paste. Answers false when there are none (the paste
   * goes on as text); otherwise the first file is checked and uploaded.
   */
  paste(files: readonly File[]): boolean {
    if (files.length === 0) return false;
    const file = files[0];
    const type = file.type.toLowerCase();
    if (!type.startsWith("image/") || type === "image/svg+xml") {
      this.noteState.value = "hud.attachImageOnly";
    } else if (file.size > kMaxAttachBytes) {
      this.noteState.value = "hud.attachTooLarge";
    } else if (file.size === 0) {
      this.noteState.value = "hud.attachFailed";
    } else if (this.attachmentState.peek() !== null) {
      this.noteState.value = "hud.attachBusy";
    } else {
      this.noteState.value = null;
      void this.startUpload(file);
    }
    return true;
  }

  /** The remove button: drops the preview and cancels the upload. */
  removeAttachment(): void {
    if (this.pendingState.peek() !== null) return;
    const attachment = this.attachmentState.peek();
    if (attachment) this.cancelUpload(attachment.id);
  }

  /** The panel closed: text and attachment are gone. */
  close(): void {
    this.closed = true;
    const attachment = this.attachmentState.peek();
    if (attachment) this.cancelUpload(attachment.id);
    this.textState.value = "";
    this.noteState.value = null;
  }

  private async startUpload(file: File): Promise<void> {
    const id = newUploadId();
    const upload: Upload = { id, started: false, cancelled: false };
    this.upload = upload;
    this.attachmentState.value = {
      id,
      filename: file.name,
      previewUrl: this.urls.create(file),
      ready: false,
    };
    const current = () => this.attachmentState.peek()?.id === id;
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      if (current()) this.failUpload(upload, "read");
      return;
    }
    if (!current()) return;
    upload.started = true;
    const mime = file.type;
    let result: RequestResult = await this.actions.attachBegin(
      id,
      file.name || "image.png",
      bytes.length,
      mime,
    );
    for (let seq = 0; result.ok && seq * kChunkBytes < bytes.length; seq++) {
      if (!current()) return this.sendCancel(upload);
      const chunk = bytes.subarray(seq * kChunkBytes, (seq + 1) * kChunkBytes);
      result = await this.actions.attachChunk(id, seq, base64(chunk));
    }
    if (result.ok) {
      if (!current()) return this.sendCancel(upload);
      result = await this.actions.attachEnd(id);
    }
    if (!current()) return this.sendCancel(upload);
    if (!result.ok) return this.failUpload(upload, result.code);
    this.attachmentState.value = { ...this.attachmentState.peek()!, ready: true };
  }

  private failUpload(upload: Upload, code: string): void {
    this.sendCancel(upload);
    this.dropPreview(upload.id);
    this.noteState.value = uploadFailureNote(code);
  }

  private cancelUpload(id: string): void {
    if (this.upload?.id === id) this.sendCancel(this.upload);
    this.dropPreview(id);
  }

  private sendCancel(upload: Upload): void {
    if (!upload.started || upload.cancelled) return;
    upload.cancelled = true;
    this.actions.attachCancel(upload.id);
  }

  private dropPreview(id: string): void {
    const attachment = this.attachmentState.peek();
    if (attachment?.id !== id) return;
    this.urls.revoke(attachment.previewUrl);
    this.attachmentState.value = null;
    if (this.upload?.id === id) this.upload = null;
  }
}
