// Start-up of the HUD view's runtime, once per document: the content gate,
// the two mirrors, theme/locale/sticker application, and finally the frame
// intake that fills the store.

import { pageStore, type PageStore } from "../store/store";
import type { Unlisten } from "../bridge";
import { contentGate as documentGate, type ContentGate } from "./contentGate";
import { createDispatcher, createIntakeReset } from "./dispatcher";
import { followLocale } from "./i18n";
import { host as documentHost, type HudHost } from "./host";
import { FrameIntake } from "./intake";
import {
  attachMirror as documentAttach,
  panelMirror as documentPanel,
  type AttachMirror,
  type PanelMirror,
} from "./mirrors";
import { requests as documentRequests, type RequestTable } from "./requests";
import { stickerCatalogue as documentStickers, type StickerCatalogue } from "./stickers";
import { ThemeApplier } from "./theme";

export interface HudRuntimeDeps {
  store: PageStore;
  requests: RequestTable;
  gate: ContentGate;
  panel: PanelMirror;
  attach: AttachMirror;
  stickers: StickerCatalogue;
  root: HTMLElement;
  reload: () => void;
  /** The host the intake talks to (the document's when absent). */
  host?: HudHost;
  /** Extra work for every delivered frame (the bench lists them). */
  onFrame?: (frame: unknown, n: number) => void;
  /** Extra work on an intake reset (the bench empties its list). */
  onReset?: () => void;
}

export function documentRuntimeDeps(): HudRuntimeDeps {
  return {
    store: pageStore,
    requests: documentRequests,
    gate: documentGate,
    panel: documentPanel,
    attach: documentAttach,
    stickers: documentStickers,
    root: document.documentElement,
    reload: () => window.location.reload(),
    host: documentHost,
  };
}

/** Starts the frame intake alone (the bench view needs nothing else). */
export function startIntake(deps: HudRuntimeDeps): { intake: FrameIntake; started: Promise<void> } {
  const dispatch = createDispatcher(deps);
  const reset = createIntakeReset(deps.store, deps.requests);
  const intake = new FrameIntake({
    host: deps.host,
    deliver: (frame, n) => {
      deps.onFrame?.(frame, n);
      dispatch(frame);
    },
    reset: () => {
      reset();
      deps.onReset?.();
    },
  });
  return { intake, started: intake.start() };
}

export interface RunningHud {
  /** Resolves when every part has started (the intake is live). */
  ready: Promise<void>;
  stop: () => void;
}

export function startHudRuntime(stage: boolean, deps: HudRuntimeDeps): RunningHud {
  const stops: Unlisten[] = [];
  let stopped = false;
  const keep = (unlisten: Unlisten) => (stopped ? unlisten() : stops.push(unlisten));

  // 1. The host learns the gate's state from scratch.
  deps.gate.resend();
  // 2-3. Mirrors.
  const panel = deps.panel.start().then(keep);
  const attach = deps.attach.start(stage).then(keep);
  // 4. Theme, locale and stickers follow the store from now on.
  const theme = new ThemeApplier(deps.root);
  const applyAll = (state = deps.store.get()) => {
    theme.apply(state.theme);
    followLocale(state.locale);
    deps.stickers.update(state.stickers);
  };
  applyAll();
  stops.push(
    deps.store.subscribe((state, previous) => {
      if (state.theme !== previous.theme) theme.apply(state.theme);
      if (state.locale !== previous.locale) followLocale(state.locale);
      if (state.stickers !== previous.stickers) deps.stickers.update(state.stickers);
    }),
  );
  // 5. The intake, last, so that everything above sees its first frames.
  const { intake, started } = startIntake(deps);
  stops.push(() => intake.stop());

  return {
    ready: Promise.all([panel, attach, started]).then(() => undefined),
    stop: () => {
      stopped = true;
      for (const s of stops.splice(0)) s();
    },
  };
}
