// The HUD view's own models (badges, toasts, the startup hint, the share
// flow, the share watch requests, the dialog stack, the stage image log, the
// image load queue, the memory of failed images and the text ticker) and the
// watchers that join them to the store and the mirrors while the view is
// mounted.

import { effect } from "@preact/signals";
import type { Actions } from "../runtime/actions";
import type { HudHost } from "../runtime/host";
import type { AttachMirror, PanelMirror } from "../runtime/mirrors";
import type { PageStore } from "../store/store";
import { JoinLeaveBadges } from "./badges";
import { DialogStack } from "./dialogs";
import { hotkeyLabel } from "./hotkeyLabel";
import { FailedImages } from "./imageMemory";
import { ImageLoadQueue } from "./imageLoads";
import { ShareFlow } from "./shareFlow";
import { ShareWatch } from "./shareWatch";
import { StageImageLog } from "./stageImageLog";
import { StartupHint } from "./startupHint";
import { TextTicker } from "./textTicker";
import { ToastModel } from "./toast";
import { startViewportReports } from "./viewport";

export interface HudViewModels {
  badges: JoinLeaveBadges;
  toast: ToastModel;
  hint: StartupHint;
  shareFlow: ShareFlow;
  /** Watch requests for the channel's shares and their failure. */
  shareWatch: ShareWatch;
  dialogs: DialogStack;
  imageLog: StageImageLog;
  imageLoads: ImageLoadQueue;
  failedImages: FailedImages;
  /** The text widget's hot list and display state. */
  ticker: TextTicker;
}

export interface ViewBase {
  store: PageStore;
  host: HudHost;
  actions: Actions;
  panel: PanelMirror;
  attach: AttachMirror;
  stage: boolean;
}

export function createViewModels(base: ViewBase): HudViewModels {
  const toast = new ToastModel();
  return {
    badges: new JoinLeaveBadges(),
    toast,
    hint: new StartupHint(),
    shareFlow: new ShareFlow({
      state: () => base.store.get(),
      subscribe: (listener) => base.store.subscribe(listener),
      shareCurrent: (on) => base.actions.shareCurrent(on),
      closePanel: () => base.host.closePanel(),
      toast,
      hotkey: () => hotkeyLabel(base.store.get().settings.hotkey),
    }),
    shareWatch: new ShareWatch({
      state: () => base.store.get(),
      watchShare: (streamId, on) => base.actions.watchShare(streamId, on),
    }),
    dialogs: new DialogStack(),
    imageLog: new StageImageLog(base.stage, (level, msg) => base.actions.log(level, msg)),
    imageLoads: new ImageLoadQueue(),
    failedImages: new FailedImages(),
    ticker: new TextTicker(base.store, base.panel.open),
  };
}

/** Starts the view's watchers; answers the function that stops them all. */
export function startViewWatchers(base: ViewBase, view: HudViewModels): () => void {
  const stops = [
    view.shareFlow.start(),
    // Badges follow every roster the store takes.
    effect(() => view.badges.update(base.store.signal.value.roster)),
    // Opening the panel fades what is on; closing it forgets a failed watch.
    effect(() => {
      if (!base.panel.open.value) return view.shareWatch.clearFailure();
      view.hint.phases.panelOpened();
      view.toast.phases.panelOpened();
    }),
    view.hint.start(base.store, base.attach, base.panel),
    startViewportReports(base.host),
    view.failedImages.followOnline(),
    view.ticker.start(),
  ];
  return () => {
    for (const stop of stops) stop();
    view.badges.dispose();
    view.toast.dispose();
    view.hint.dispose();
  };
}
