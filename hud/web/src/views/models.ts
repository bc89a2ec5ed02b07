// The models a HUD view draws from and acts through, handed to components by
// context so that no component reaches a document-wide singleton or the
// bridge itself. Tests provide models of their own.

import { createContext } from "preact";
import { useContext } from "preact/hooks";
import { createActions, type Actions } from "../runtime/actions";
import { contentGate, type ContentGate } from "../runtime/contentGate";
import { host as documentHost, type HudHost } from "../runtime/host";
import { attachMirror, panelMirror, type AttachMirror, type PanelMirror } from "../runtime/mirrors";
import { requests as documentRequests, type RequestTable } from "../runtime/requests";
import { stickerCatalogue, type StickerCatalogue } from "../runtime/stickers";
import { pageStore, type PageStore } from "../store/store";
import { createViewModels, type HudViewModels } from "../models/hudView";

export interface HudModels extends HudViewModels {
  store: PageStore;
  host: HudHost;
  requests: RequestTable;
  actions: Actions;
  gate: ContentGate;
  panel: PanelMirror;
  attach: AttachMirror;
  stickers: StickerCatalogue;
  /** The window shows the fake game scene behind the widgets. */
  stage: boolean;
}

/** The document's models. */
export function documentModels(stage: boolean): HudModels {
  const base = {
    store: pageStore,
    host: documentHost,
    requests: documentRequests,
    actions: createActions(documentRequests),
    gate: contentGate,
    panel: panelMirror,
    attach: attachMirror,
    stickers: stickerCatalogue,
    stage,
  };
  return { ...base, ...createViewModels(base) };
}

export const ModelsContext = createContext<HudModels | null>(null);

/** The models of the enclosing view; a component outside a view is a bug. */
export function useModels(): HudModels {
  const models = useContext(ModelsContext);
  if (!models) throw new Error("a HUD component was drawn outside ModelsContext");
  return models;
}
