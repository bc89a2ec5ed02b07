// The startup hint: shown once each time the host raises the first-attach
// flag, and the flag is handed back as soon as it has served its purpose.

import { effect, signal, type ReadonlySignal } from "@preact/signals";
import type { AttachMirror, PanelMirror } from "../runtime/mirrors";
import type { PageStore } from "../store/store";
import { hotkeyLabel } from "./hotkeyLabel";
import { TransientMessage } from "./transient";

export class StartupHint {
  readonly phases = new TransientMessage();
  private readonly keyState = signal("");
  private raises = 0;

  /** The hotkey label at the time the hint was raised. */
  get key(): ReadonlySignal<string> {
    return this.keyState;
  }

  /** Follows store and mirrors; answers the function that stops following. */
  start(store: PageStore, attach: AttachMirror, panel: PanelMirror): () => void {
    return effect(() => {
      const state = store.signal.value;
      const { game, firstAttach } = attach.value.value;
      const panelOpen = panel.open.value;
      const phase = this.phases.phase.value;
      if (!state.settingsReceived || !firstAttach) return;
      const label = hotkeyLabel(state.settings.hotkey);
      const canRaise = game !== null && state.settings.startupHint && label !== "" && !panelOpen;
      if (canRaise && phase === "off") {
        this.keyState.value = label;
        this.phases.show(++this.raises);
        return; // the effect runs again with the hint "on" and consumes the flag
      }
      if (
        phase === "on" ||
        game === null ||
        !state.settings.startupHint ||
        label === "" ||
        panelOpen
      )
        void attach.takeFirstAttach();
    });
  }

  dispose(): void {
    this.phases.dispose();
  }
}
