// The text chat widget: a passive ticker over the game, or with the panel
// open a scrollable chat log with a composer.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { ComposerModel } from "../../models/composer";
import { useContentGate } from "../../runtime/hooks";
import { translator } from "../../runtime/i18n";
import type { TickerView } from "../../models/textTicker";
import { displayState } from "../../chat/hot";
import type { ComponentChildren } from "preact";
import type { ChatMessage } from "../../store/types";
import { GripToggle, opacitySliders, WidgetGrip } from "../../widgets/WidgetGrip";
import { widthWhileScaling } from "../../widgets/layout";
import { WidgetSurface } from "../../widgets/WidgetSurface";
import { useScrollEdges } from "../../widgets/scrollEdges";
import { useModels } from "../models";
import { Composer } from "./Composer";
import { isContinuation, MessageRow } from "./MessageRow";
import "./text.css";

/** Within this many pixels of the bottom the log follows new messages. */
export const kStickPx = 40;

export function isShown(view: TickerView): boolean {
  return view.kind === "panel" || (view.kind !== "off" && view.rows.length > 0);
}

/**
 * Two forms of one widget: the passive ticker, and the panel's chat log with
 * its composer, built and laid out while the panel is closed so that the
 * hotkey only has to show it. Only the form that fits the panel's state is
 * drawn.
 */
export function TextWidget() {
  const models = useModels();
  const view = models.ticker.view.value;
  const state = models.store.signal.value;
  const panelOpen = models.panel.open.value;
  const s = state.settings;
  const visible = s.opacity.textBg > 0 || s.opacity.textFg > 0;
  const passiveShown = visible && view.kind !== "panel" && isShown(view);
  // What the panel would show: every message, unless the text chat is off.
  const panelForm =
    visible &&
    displayState({
      messages: state.messages,
      hot: [],
      mode: s.text.mode,
      privacyMode: s.privacyMode,
      panelOpen: true,
    }).kind === "panel";
  useContentGate("text", panelOpen ? panelForm : passiveShown, models.gate);
  if (!passiveShown && !panelForm) return null;
  return (
    // The widget's font size scales its em width too; the variable reaches
    // the surfaces without a box of their own.
    <div style={{ display: "contents", "--hud-text-scale": String(s.text.fontScale) }}>
      {passiveShown && (
        <TextSurface hidden={false} panel={false}>
          <div
            class="flex min-h-0 flex-1 flex-col"
            data-kind={view.kind}
            data-phase={view.phase}
            aria-label={translator.value("hud.textTitle")}
          >
            <PassiveRows rows={view.rows} />
          </div>
        </TextSurface>
      )}
      {panelForm && (
        <TextSurface hidden={!panelOpen} panel={true}>
          <div
            class="flex min-h-0 flex-1 flex-col"
            data-kind="panel"
            data-phase="live"
            aria-label={translator.value("hud.textTitle")}
          >
            <PanelLog rows={state.messages ?? []} open={panelOpen} />
          </div>
        </TextSurface>
      )}
    </div>
  );
}

interface TextSurfaceProps {
  panel: boolean;
  hidden: boolean;
  children: ComponentChildren;
}

function TextSurface({ panel, hidden, children }: TextSurfaceProps) {
  const models = useModels();
  const view = models.ticker.view.value;
  // The font scale when the content-size slider was taken hold of.
  const [scaleAtHold, setScaleAtHold] = useState<number | null>(null);
  const t = translator.value;
  const s = models.store.signal.value.settings;
  const prefs = models.actions.prefs;
  const title = t("hud.textTitle");
  const pinned = s.text.mode === "always";
  const grip = panel && (
    <WidgetGrip
      title={title}
      {...opacitySliders(
        t,
        title,
        { background: s.opacity.textBg, content: s.opacity.textFg },
        (which, value) =>
          prefs({ opacity: which === "background" ? { textBg: value } : { textFg: value } }),
      )}
      extra={{
        label: t("hud.textFontScale"),
        ariaLabel: t("hud.textFontScale"),
        value: Math.round(s.text.fontScale * 100),
        min: 80,
        max: 160,
        onSend: (v) => prefs({ text: { fontScale: v / 100 } }),
        onHeld: (held) => setScaleAtHold(held ? s.text.fontScale : null),
      }}
    >
      <GripToggle
        label={t("hud.pin")}
        tooltip={t("hud.pinTextTooltip")}
        pressed={pinned}
        onToggle={() => prefs({ text: { mode: pinned ? "auto" : "always" } })}
      />
    </WidgetGrip>
  );
  const cool = !panel && view.phase === "cool";
  return (
    <WidgetSurface
      name="text"
      // The id names the form being drawn.
      id={hidden ? undefined : "hud-text"}
      class={`hud-text-widget ${cool ? "hud-text-cool" : ""}`}
      anchor={s.layout.text}
      bgOpacity={s.opacity.textBg}
      fgOpacity={s.opacity.textFg}
      interactive={panel}
      hidden={hidden}
      onPrefs={prefs}
      grip={grip}
      size={{
        widthEm: widthWhileScaling(s.text.widthEm, scaleAtHold, s.text.fontScale),
        maxHeightPct: s.text.maxHeightPct,
      }}
      resizeLabel={t("hud.dragToResize")}
    >
      {children}
    </WidgetSurface>
  );
}

interface RowsProps {
  rows: ChatMessage[];
}

function Rows({ rows, panel }: RowsProps & { panel: boolean }) {
  const { store, stickers, failedImages, imageLog } = useModels();
  const state = store.signal.value;
  const t = translator.value;
  const onStickerError = useMemo(() => (url: string) => stickers.imageFailed(url), [stickers]);
  const onImage = useMemo(
    () => ({
      failed: (url: string) => {
        failedImages.add(url);
        imageLog.report("attachment", url, "failed");
      },
      loaded: (url: string) => imageLog.report("attachment", url, "loaded"),
    }),
    [failedImages, imageLog],
  );
  return (
    <>
      {rows.map((m, i) => (
        <MessageRow
          key={m.id}
          message={m}
          continuation={isContinuation(m, rows[i - 1])}
          panel={panel}
          slideIn={!panel}
          avatar={state.avatars.get(m.author.id)}
          stickers={stickers.value.value}
          attachmentFailures={state.attachmentFailures}
          failedUrls={failedImages.value.value}
          t={t}
          onStickerError={onStickerError}
          onImageFailed={onImage.failed}
          onImageLoaded={onImage.loaded}
        />
      ))}
    </>
  );
}

/**
 * Outside the panel the newest rows sit at the bottom; older ones fall off
 * the top. A row cut by the top edge fades out there instead of showing a
 * sliced line of text.
 */
export function PassiveRows({ rows }: RowsProps) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const mark = () => {
      const first = el.firstElementChild;
      const cut =
        first !== null && first.getBoundingClientRect().top < el.getBoundingClientRect().top - 0.5;
      if (cut !== (el.dataset.cut === "1")) el.dataset.cut = cut ? "1" : "0";
    };
    mark();
    // Rows grow when their pictures load; the box only changes its attribute,
    // which moves nothing, so watching cannot feed back into itself.
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(mark);
    observer.observe(el);
    for (const child of Array.from(el.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [rows]);
  return (
    <div
      ref={box}
      class="hud-text-passive flex min-h-0 flex-1 flex-col justify-end overflow-hidden pb-1.5"
    >
      <Rows rows={rows} panel={false} />
    </div>
  );
}

export interface PanelLogProps extends RowsProps {
  /** The panel is open: the log is drawn and its composer takes the focus. */
  open: boolean;
}

export function PanelLog({ rows, open }: PanelLogProps) {
  const t = translator.value;
  const { store, actions } = useModels();
  const state = store.signal.value;
  const list = useRef<HTMLDivElement>(null);
  const [stuck, setStuck] = useState(true);
  // Each opening of the panel gets a composer of its own: what was typed or
  // attached before it closed is gone.
  const closings = useRef({ open, count: 0 });
  if (closings.current.open && !open) closings.current.count++;
  closings.current.open = open;
  const composer = useMemo(
    () =>
      new ComposerModel(
        actions,
        store.select((s) => s.connected),
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [actions, store, closings.current.count],
  );
  useEffect(() => () => composer.close(), [composer]);
  // When the panel opens the log shows its newest rows and follows them.
  useLayoutEffect(() => {
    const el = list.current;
    if (!open || !el) return;
    setStuck(true);
    el.scrollTop = el.scrollHeight;
  }, [open]);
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
  useScrollEdges(list, rows);
  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    setStuck(el.scrollHeight - el.scrollTop - el.clientHeight <= kStickPx);
  };
  return (
    <>
      <div class="relative min-h-0 flex-1">
        <div
          ref={list}
          class="hud-scroll-fade h-full overflow-y-auto pb-1"
          onScroll={onScroll}
          data-log=""
        >
          <div>
            {(state.messages?.length ?? 0) > 0 ? (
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
      <Composer
        model={composer}
        active={open}
        channelName={state.session?.channelName ?? ""}
        connected={state.connected}
      />
    </>
  );
}
