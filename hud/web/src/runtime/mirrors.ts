// Page-side mirrors of two pieces of host state: whether the panel is open,
// and which game window the HUD is attached to. Each listens to the host's
// event first and then reads the current value; an event that arrives before
// the read finishes is newer, so it wins.

import { signal, type ReadonlySignal } from "@preact/signals";
import { errorText, type Unlisten } from "../bridge";
import type { EventName } from "../protocol";
import { isObject } from "../store/normalize";
import { host as documentHost, type HudHost } from "./host";

export interface Game {
  exe: string;
  title: string;
}

export interface AttachMirrorState {
  game: Game | null;
  firstAttach: boolean;
}

/** The fixed fake game of stage mode. */
export const kStageGame: Game = {
  exe: "C:\\Games\\tirnHUD Stage\\stage.exe",
  title: "tirnHUD Stage",
};

/** Listens, then reads; the read's value is dropped if an event came first. */
async function follow(
  host: Pick<HudHost, "listen">,
  event: EventName,
  read: () => Promise<unknown>,
  onValue: (payload: unknown) => void,
  failure: string,
): Promise<Unlisten> {
  let eventSeen = false;
  let unlisten: Unlisten = () => {};
  try {
    unlisten = await host.listen(event, (payload) => {
      eventSeen = true;
      onValue(payload);
    });
    const value = await read();
    if (!eventSeen) onValue(value);
  } catch (reason) {
    console.warn(failure, errorText(reason));
  }
  return unlisten;
}

export class PanelMirror {
  private readonly state = signal(false);

  constructor(private readonly host: Pick<HudHost, "listen" | "windowState"> = documentHost) {}

  get open(): ReadonlySignal<boolean> {
    return this.state;
  }

  start(): Promise<Unlisten> {
    return follow(
      this.host,
      "hud://panel",
      async () => {
        const snapshot: unknown = await this.host.windowState();
        return { open: isObject(snapshot) && snapshot.panelOpen === true };
      },
      (payload) => {
        this.state.value = isObject(payload) && payload.open === true;
      },
      "[hud] could not follow the panel state:",
    );
  }
}

function gameOf(attached: unknown): Game | null {
  if (!isObject(attached)) return null;
  return {
    exe: typeof attached.exe === "string" ? attached.exe : "",
    title: typeof attached.title === "string" ? attached.title : "",
  };
}

export class AttachMirror {
  private readonly state = signal<AttachMirrorState>({ game: null, firstAttach: false });
  private stage = false;

  constructor(
    private readonly host: Pick<
      HudHost,
      "listen" | "attachState" | "takeFirstAttach"
    > = documentHost,
  ) {}

  get value(): ReadonlySignal<AttachMirrorState> {
    return this.state;
  }

  /** Follows the host's tracker; in stage mode sets the fake game once instead. */
  async start(stage: boolean): Promise<Unlisten> {
    this.stage = stage;
    if (stage) {
      this.state.value = { game: { ...kStageGame }, firstAttach: true };
      return () => {};
    }
    return follow(
      this.host,
      "hud://attach",
      () => this.host.attachState(),
      (payload) => this.take(payload),
      "[hud] could not follow the attach state:",
    );
  }

  /** Applies one attach-state payload; equal content keeps the old objects. */
  take(payload: unknown): void {
    const p = isObject(payload) ? payload : {};
    const game = gameOf(p.attached);
    const firstAttach = p.firstAttach === true;
    const now = this.state.peek();
    const sameGame =
      game === null
        ? now.game === null
        : now.game !== null && now.game.exe === game.exe && now.game.title === game.title;
    if (sameGame && now.firstAttach === firstAttach) return;
    this.state.value = { game: sameGame ? now.game : game, firstAttach };
  }

  /**
   * Consumes the first-attach flag: clears it here and at the host, and
   * clears it again after the host answered, since a host event in between
   * may have raised it.
   */
  async takeFirstAttach(): Promise<void> {
    this.clearFirstAttach();
    if (this.stage) return;
    try {
      await this.host.takeFirstAttach();
      this.clearFirstAttach();
    } catch (reason) {
      console.warn("[hud] could not take the first-attach flag:", errorText(reason));
    }
  }

  private clearFirstAttach(): void {
    const now = this.state.peek();
    if (now.firstAttach) this.state.value = { ...now, firstAttach: false };
  }
}

/** The document's mirrors. */
export const panelMirror = new PanelMirror();
export const attachMirror = new AttachMirror();
