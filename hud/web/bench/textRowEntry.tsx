// Bundled on its own by text-bench.ts: parses and draws one message row into
// a detached element, the work the widget does for each new message.

import { render } from "preact";
import { parseMarkup } from "../src/chat/markup";
import { shortenPassive } from "../src/chat/shorten";
import { MessageRow } from "../src/views/text/MessageRow";
import type { ChatMessage } from "../src/store/types";
import { t } from "../src/runtime/i18n";

const kStickers = { entries: new Map(), attempted: new Set<string>() };
const noop = () => {};

export function drawRow(message: ChatMessage, into: HTMLElement, panel: boolean): void {
  render(
    <MessageRow
      message={message}
      continuation={false}
      panel={panel}
      slideIn={false}
      avatar={undefined}
      stickers={kStickers}
      attachmentFailures={new Map()}
      failedUrls={new Set()}
      t={t}
      onStickerError={noop}
      onImageFailed={noop}
    />,
    into,
  );
}

/** The parse alone, as a passive row does it (shortened first). */
export function parseRow(message: ChatMessage): unknown {
  return parseMarkup(shortenPassive(message.content));
}
