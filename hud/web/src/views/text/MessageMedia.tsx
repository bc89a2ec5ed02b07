// The attachments of one message: the first image drawn, the others counted,
// and every other file as a chip.

import { useState } from "preact/hooks";
import { cacheUrl } from "../../bridge";
import type { Attachment, ChatMessage, MediaFailure } from "../../store/types";
import { translator } from "../../runtime/i18n";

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
  const images = message.attachments.filter((a) => a.kind === "image");
  const others = message.attachments.filter((a) => a.kind !== "image");
  if (images.length === 0 && others.length === 0) return null;
  return (
    <div class="mt-0.5 flex flex-col items-start gap-1">
      {images.length > 0 && <FirstImage {...props} image={images[0]} total={images.length} />}
      {images.length > 1 && (
        <div class="text-[0.8em] text-muted">
          {t("hud.moreImages", { count: images.length - 1 })}
        </div>
      )}
      {others.length > 0 && (
        <div class="flex flex-wrap gap-1">
          {others.map((a) => (
            <FileChip key={a.index} attachment={a} hidden={message.isSpoiler} />
          ))}
        </div>
      )}
    </div>
  );
}

interface FirstImageProps extends MessageMediaProps {
  image: Attachment;
  total: number;
}

function FirstImage({ image, total, message, panel, failure, ...rest }: FirstImageProps) {
  const t = translator.value;
  const [failedHere, setFailedHere] = useState<string | null>(null);
  const [revealed, setRevealed] = useState(false);
  const reason = failure(image.index);
  const box = (key: string) => (
    <div class="rounded border border-outline px-2 py-1 text-[0.8em] text-muted" data-media={key}>
      {t(key)}
    </div>
  );
  if (image.pending && !reason) {
    return <div class="tirn-shimmer h-[6em] w-[14em] rounded" data-media="pending" />;
  }
  if (reason === "too_large") return box("hud.imageTooLarge");
  const url = image.local && kRaster.test(image.local) ? cacheUrl(image.local) : null;
  if (!url || reason || failedHere === url) return box("hud.imageUnavailable");
  if (rest.failedUrls.has(url)) return box("messages.attachmentUnavailable");
  const label = image.filename || t("messages.openImage", { index: 1, total });
  const covered = message.isSpoiler && !revealed;
  return (
    <div class="relative overflow-hidden rounded">
      <img
        src={url}
        alt={label}
        title={label}
        draggable={false}
        class={`block max-h-[9em] max-w-[14em] object-contain ${covered ? "blur-xl" : ""}`}
        onLoad={() => rest.onImageLoaded?.(url)}
        onError={() => {
          setFailedHere(url);
          rest.onImageFailed(url);
        }}
      />
      {covered && (
        <button
          type="button"
          aria-label={t("messages.revealSpoiler")}
          disabled={!panel}
          class="absolute inset-0 flex items-center justify-center bg-black/50 text-[0.75em] font-bold tracking-wide text-foreground"
          onClick={() => setRevealed(true)}
        >
          {t("messages.spoiler")}
        </button>
      )}
    </div>
  );
}

interface FileChipProps {
  attachment: Attachment;
  hidden: boolean;
}

export function FileChip({ attachment, hidden }: FileChipProps) {
  const t = translator.value;
  const name = hidden ? t("messages.spoiler") : attachment.filename || t("messages.attachment");
  return (
    <span class="max-w-[14em] truncate rounded border border-outline bg-black/20 px-1.5 text-[0.8em]">
      {name}
    </span>
  );
}
