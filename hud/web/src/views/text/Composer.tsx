// The panel's composer: a growing text box, the pasted image's preview and
// the note that says what went wrong.

import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import {
  kMaxComposerChars,
  pastedFiles,
  type ComposerAttachment,
  type ComposerModel,
} from "../../models/composer";
import { translator } from "../../runtime/i18n";

export interface ComposerProps {
  model: ComposerModel;
  /** The panel is open: the composer takes the focus. */
  active: boolean;
  channelName: string;
  connected: boolean;
}

/** Enter sends unless an input method is still composing the text. */
export function isSendKey(e: KeyboardEvent): boolean {
  return e.key === "Enter" && !e.shiftKey && !e.isComposing && e.keyCode !== 229;
}

export function Composer({ model, active, channelName, connected }: ComposerProps) {
  const t = translator.value;
  const box = useRef<HTMLTextAreaElement>(null);
  const text = model.text.value;
  const note = model.note.value;
  const attachment = model.attachment.value;
  const sending = model.pending.value !== null;

  useEffect(() => {
    if (active) box.current?.focus();
  }, [active]);
  // One row that grows with its content; the CSS maximum makes it scroll.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [text]);

  return (
    <div class="hud-text-composer border-t px-2 pb-1.5 pt-1.5" data-composer="">
      {note && (
        <div
          role="status"
          class="mb-1 flex items-start gap-2 hud-text-note rounded px-2 py-1 text-[0.85em]"
          data-note={note}
        >
          <span class="flex-1">{t(note)}</span>
          <button
            type="button"
            aria-label={t("common.close")}
            title={t("common.close")}
            class="leading-none text-muted hover:text-foreground"
            onClick={() => model.dismissNote()}
          >
            ×
          </button>
        </div>
      )}
      {attachment && (
        <AttachmentPreview
          attachment={attachment}
          disabled={sending}
          onRemove={() => model.removeAttachment()}
        />
      )}
      <textarea
        ref={box}
        rows={1}
        maxLength={kMaxComposerChars}
        value={text}
        disabled={!connected}
        placeholder={t("messages.messagePlaceholder", { channelName })}
        class="block max-h-[8em] w-full resize-none overflow-y-auto rounded border border-outline bg-black/30 px-2 py-1 text-foreground placeholder:text-muted focus:outline-none focus:ring-1 focus:ring-accent disabled:opacity-50"
        onInput={(e) => model.setText(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (!isSendKey(e)) return;
          e.preventDefault();
          void model.send();
        }}
        onPaste={(e) => {
          if (model.paste(pastedFiles(e.clipboardData))) e.preventDefault();
        }}
      />
      <div class="mt-0.5 text-[0.7em] text-muted">{t("hud.composerHint")}</div>
    </div>
  );
}

interface AttachmentPreviewProps {
  attachment: ComposerAttachment;
  disabled: boolean;
  onRemove: () => void;
}

export function AttachmentPreview({ attachment, disabled, onRemove }: AttachmentPreviewProps) {
  const t = translator.value;
  return (
    <div
      class="mb-1 flex items-center gap-2 rounded bg-black/25 p-1"
      data-attachment={attachment.id}
    >
      <img
        src={attachment.previewUrl}
        alt=""
        class="h-[2.5em] w-[2.5em] rounded object-cover"
        draggable={false}
      />
      <div class="min-w-0 flex-1 text-[0.85em]">
        <div class="truncate">{attachment.filename}</div>
        {!attachment.ready && <div class="text-muted">{t("hud.attachPending")}</div>}
      </div>
      <button
        type="button"
        disabled={disabled}
        aria-label={t("hud.attachRemove")}
        title={t("hud.attachRemove")}
        class="px-1 text-muted hover:text-foreground disabled:opacity-40"
        onClick={onRemove}
      >
        ×
      </button>
    </div>
  );
}
