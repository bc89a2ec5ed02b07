// The text chat widget: a passive ticker over the game, or with the panel
// open a scrollable chat log with a composer.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { actions } from "../../runtime/actions";
import { ComposerModel } from "../../runtime/composer";
import { useContentGate } from "../../runtime/hooks";
import { translator } from "../../runtime/i18n";
import { failedImages } from "../../runtime/imageMemory";
import { panelMirror } from "../../runtime/mirrors";
import { stickerCatalogue } from "../../runtime/stickers";
import { TextTicker, type TickerView } from "../../runtime/textTicker";
import { pageStore } from "../../store/store";
import type { Anchor, ChatMessage } from "../../store/types";
import { Composer } from "./Composer";
import { isContinuation, MessageRow } from "./MessageRow";

/** The document's ticker, following the store and the panel. */
export const textTicker = new TextTicker(pageStore, panelMirror.open);

/** Within this many pixels of the bottom the log follows new messages. */
export const kStickPx = 40;

const settings = pageStore.select((s) => s.settings);
const connected = pageStore.select((s) => s.connected);
const channelName = pageStore.select((s) => s.session?.channelName ?? "");
const avatars = pageStore.select((s) => s.avatars);
const failures = pageStore.select((s) => s.attachmentFailures);
const hasMessages = pageStore.select((s) => (s.messages?.length ?? 0) > 0);

const onStickerError = (url: string) => stickerCatalogue.imageFailed(url);
const onImageFailed = (url: string) => failedImages.add(url);

/** CSS position of a widget anchored to one corner of the window. */
export function anchorStyle(anchor: Anchor): Record<string, string> {
  const x = `${Math.max(0, anchor.dx)}px`;
  const y = `${Math.max(0, anchor.dy)}px`;
  return {
    [anchor.corner[0] === "t" ? "top" : "bottom"]: y,
    [anchor.corner[1] === "l" ? "left" : "right"]: x,
  };
}

/** Widget background: the theme's primary colour at the given opacity. */
export function surfaceStyle(bg: number): Record<string, string> {
  const pct = (v: number) => `${Math.round(v * 1000) / 10}%`;
  return {
    background: `color-mix(in srgb, var(--tirn-primary) ${pct(bg)}, transparent)`,
    borderColor: `color-mix(in srgb, var(--tirn-outline) ${pct(bg * 0.9)}, transparent)`,
  };
}

export function isShown(view: TickerView): boolean {
  return view.kind === "panel" || (view.kind !== "off" && view.rows.length > 0);
}

export function TextWidget() {
  useEffect(() => {
    const stopTicker = textTicker.start();
    const stopOnline = failedImages.followOnline();
    return () => {
      stopTicker();
      stopOnline();
    };
  }, []);
  const view = textTicker.view.value;
  const s = settings.value;
  const visible = s.opacity.textBg > 0 || s.opacity.textFg > 0;
  const shown = visible && isShown(view);
  useContentGate("text", shown);
  if (!shown) return null;
  const panel = view.kind === "panel";
  const text = s.text;
  const style: Record<string, string> = {
    ...anchorStyle(s.layout.text),
    ...surfaceStyle(s.opacity.textBg),
    fontSize: `${0.875 * text.fontScale}rem`,
    width: `${text.widthEm}em`,
    [panel ? "height" : "maxHeight"]: `${text.maxHeightPct}vh`,
  };
  return (
    <section
      id="hud-text"
      aria-label={translator.value("hud.textTitle")}
      data-kind={view.kind}
      data-phase={view.phase}
      class={`pointer-events-auto absolute flex flex-col overflow-hidden rounded-lg border text-foreground ${view.phase === "cool" ? "opacity-0 transition-opacity duration-300" : ""}`}
      style={style}
    >
      <div class="flex min-h-0 flex-1 flex-col" style={{ opacity: s.opacity.textFg }}>
        {panel ? <PanelLog rows={view.rows} /> : <PassiveRows rows={view.rows} />}
      </div>
    </section>
  );
}

interface RowsProps {
  rows: ChatMessage[];
}

function Rows({ rows, panel }: RowsProps & { panel: boolean }) {
  return (
    <>
      {rows.map((m, i) => (
        <MessageRow
          key={m.id}
          message={m}
          continuation={isContinuation(m, rows[i - 1])}
          panel={panel}
          slideIn={!panel}
          avatar={avatars.value.get(m.author.id)}
          stickers={stickerCatalogue.value.value}
          attachmentFailures={failures.value}
          failedUrls={failedImages.value.value}
          onStickerError={onStickerError}
          onImageFailed={onImageFailed}
        />
      ))}
    </>
  );
}

/** Outside the panel the newest rows sit at the bottom; older ones fall off the top. */
export function PassiveRows({ rows }: RowsProps) {
  return (
    <div class="flex min-h-0 flex-1 flex-col justify-end overflow-hidden pb-1.5">
      <Rows rows={rows} panel={false} />
    </div>
  );
}

export function PanelLog({ rows }: RowsProps) {
  const t = translator.value;
  const list = useRef<HTMLDivElement>(null);
  const [stuck, setStuck] = useState(true);
  const composer = useMemo(() => new ComposerModel(actions, connected), []);
  useEffect(() => () => composer.close(), [composer]);
  // A stuck log follows growing content (new rows, images that load).
  useLayoutEffect(() => {
    const el = list.current;
    if (!el || !stuck) return;
    el.scrollTop = el.scrollHeight;
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      el.scrollTop = el.scrollHeight;
    });
    for (const child of Array.from(el.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [rows, stuck]);
  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    setStuck(el.scrollHeight - el.scrollTop - el.clientHeight <= kStickPx);
  };
  return (
    <>
      <div class="border-b border-outline/60 px-2 py-1 text-[0.85em] font-semibold" data-grip="">
        {t("hud.textTitle")}
      </div>
      <div class="relative min-h-0 flex-1">
        <div ref={list} class="h-full overflow-y-auto pb-1" onScroll={onScroll} data-log="">
          <div>
            {hasMessages.value ? (
              <Rows rows={rows} panel={true} />
            ) : (
              <div class="p-3 text-center text-muted">{t("hud.historyEmpty")}</div>
            )}
          </div>
        </div>
        {!stuck && (
          <button
            type="button"
            class="absolute bottom-2 left-1/2 -translate-x-1/2 rounded-full bg-accent px-3 py-0.5 text-[0.8em] text-white shadow"
            onClick={() => setStuck(true)}
          >
            {t("hud.jumpToLatest")}
          </button>
        )}
      </div>
      <Composer model={composer} channelName={channelName.value} connected={connected.value} />
    </>
  );
}
