// The attachments of one message: the first image drawn, the others counted,
// and every other file as a chip.

import { useState } from "preact/hooks";
import type { Attachment, ChatMessage, MediaFailure } from "../../store/types";
import { translator } from "../../runtime/i18n";
import { useImageSlot } from "../imageSlot";
import { useModels } from "../models";

const kRaster = /\.(png|jpe?g|gif|webp)$/i;

export interface MessageMediaProps {
  message: ChatMessage;
  panel: boolean;
  /** Failure reason of an attachment by index. */
  failure: (index: number) => MediaFailure | undefined;
  failedUrls: ReadonlySet<string>;
  onImageFailed: (url: string) => void;
  onImageLoaded?: (url: string) => void;
}

export function MessageMedia(props: MessageMediaProps) {
  const t = translator.value;
  const { message } = props;
  // One reveal for the whole message: its image cover and its file chips.
  const [revealed, setRevealed] = useState(false);
  const hidden = message.isSpoiler && !revealed;
  const reveal = () => setRevealed(true);
  const images = message.attachments.filter((a) => a.kind === "image");
  const others = message.attachments.filter((a) => a.kind !== "image");
  if (images.length === 0 && others.length === 0) return null;
  return (
    <div class="mt-0.5 flex flex-col items-start gap-1">
      {images.length > 0 && (
        <FirstImage
          {...props}
          image={images[0]}
          total={images.length}
          covered={hidden}
          onReveal={reveal}
        />
      )}
      {images.length > 1 && (
        <div class="text-[0.8em] text-muted">
          {t("hud.moreImages", { count: images.length - 1 })}
        </div>
      )}
      {others.length > 0 && (
        <div class="flex flex-wrap gap-1">
          {others.map((a) => (
            <FileChip
              key={a.index}
              attachment={a}
              hidden={hidden}
              onReveal={props.panel ? reveal : undefined}
            />
          ))}
        </div>
      )}
    </div>
  );
}

interface FirstImageProps extends MessageMediaProps {
  image: Attachment;
  total: number;
  /** Blurred behind the spoiler cover. */
  covered: boolean;
  onReveal: () => void;
}

function FirstImage(props: FirstImageProps) {
  const { image, total, panel, failure, failedUrls, covered } = props;
  const t = translator.value;
  const { host } = useModels();
  // The URL whose load failed in this row. The document's memory decides
  // whether it is still failed: when the browser comes back online the
  // memory is cleared and the row tries again.
  const [failedHere, setFailedHere] = useState<string | null>(null);
  const reason = failure(image.index);
  const url =
    !reason && !image.pending && image.local && kRaster.test(image.local)
      ? host.cacheUrl(image.local)
      : null;
  const slot = useImageSlot(url !== null && !failedUrls.has(url) ? url : null);
  const box = (key: string) => (
    <div class="rounded border border-outline px-2 py-1 text-[0.8em] text-muted" data-media={key}>
      {t(key)}
    </div>
  );
  if (image.pending && !reason) {
    return <div class="tirn-shimmer h-[6em] w-[14em] rounded" data-media="pending" />;
  }
  if (reason === "too_large") return box("hud.imageTooLarge");
  if (!url || reason) return box("hud.imageUnavailable");
  if (failedUrls.has(url)) {
    return box(failedHere === url ? "hud.imageUnavailable" : "messages.attachmentUnavailable");
  }
  const label = image.filename || t("messages.openImage", { index: 1, total });
  return (
    <div class="relative overflow-hidden rounded">
      <img
        src={slot.src ?? undefined}
        alt={label}
        title={label}
        draggable={false}
        class={`block max-h-[9em] max-w-[14em] object-contain ${covered ? "blur-xl" : ""}`}
        onLoad={() => {
          slot.done();
          props.onImageLoaded?.(url);
        }}
        onError={() => {
          slot.done();
          setFailedHere(url);
          props.onImageFailed(url);
        }}
      />
      {covered && (
        <button
          type="button"
          aria-label={t("messages.revealSpoiler")}
          disabled={!panel}
          class="absolute inset-0 flex items-center justify-center bg-black/50 text-[0.75em] font-bold tracking-wide text-foreground"
          onClick={props.onReveal}
        >
          {t("messages.spoiler")}
        </button>
      )}
    </div>
  );
}

interface FileChipProps {
  attachment: Attachment;
  /** Shown as "SPOILER" while the message is an unrevealed spoiler. */
  hidden: boolean;
  /** In the panel a hidden chip reveals the message, as the image cover does. */
  onReveal?: () => void;
}

const kChip = "max-w-[14em] truncate rounded border border-outline bg-black/20 px-1.5 text-[0.8em]";

export function FileChip({ attachment, hidden, onReveal }: FileChipProps) {
  const t = translator.value;
  if (hidden) {
    return (
      <button
        type="button"
        class={`${kChip} font-bold tracking-wide`}
        aria-label={t("messages.revealSpoiler")}
        disabled={!onReveal}
        data-chip="spoiler"
        onClick={onReveal}
      >
        {t("messages.spoiler")}
      </button>
    );
  }
  return (
    <span class={kChip} data-chip="file">
      {attachment.filename || t("messages.attachment")}
    </span>
  );
}
