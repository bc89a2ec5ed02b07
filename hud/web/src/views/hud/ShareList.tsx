// The channel's shares in the panel: watch or stop watching each one in
// picture-in-picture, with its volume when it carries audio.

import { useState } from "preact/hooks";
import { translator } from "../../runtime/i18n";
import type { PageState, Share } from "../../store/types";
import { Slider } from "../../widgets/Slider";
import { useModels } from "../models";

interface ShareItem {
  share: Share;
  ownerName: string;
  own: boolean;
  watching: boolean;
}

/** Every share of every member once per stream. */
export function shareItems(state: PageState): ShareItem[] {
  const seen = new Set<string>();
  const items: ShareItem[] = [];
  const selfId = state.selfUser?.id ?? null;
  for (const entry of state.roster ?? []) {
    for (const share of entry.shares) {
      if (seen.has(share.streamId)) continue;
      seen.add(share.streamId);
      const watching =
        state.pip?.watching.some((w) => w.streamId === share.streamId && w.open) ?? false;
      items.push({ share, ownerName: entry.user.name, own: entry.user.id === selfId, watching });
    }
  }
  return items;
}

type T = (key: string, params?: Record<string, string | number>) => string;

/** "Owner · kind · with audio", as far as each part says something new. */
export function shareDescription(item: ShareItem, t: T): string {
  const { share } = item;
  const owner =
    share.kind === "whip"
      ? (share.label ?? "").trim() || item.ownerName.trim()
      : item.ownerName.trim();
  const parts = [owner || t(share.kind === "whip" ? "hud.shareKindWhip" : "common.someone")];
  const kind =
    share.kind === "camera"
      ? t("hud.shareKindCamera")
      : share.kind === "whip"
        ? t("hud.shareKindWhip")
        : null;
  if (kind !== null && kind !== parts[0]) parts.push(kind);
  if (share.hasAudio) parts.push(t("hud.shareWithAudio"));
  return parts.join(" · ");
}

interface WatchFailure {
  streamId: string;
  /** The watching state that was asked for. */
  on: boolean;
  code: string;
  sessionId: string | null;
}

export function ShareList() {
  const { store, actions } = useModels();
  const t = translator.value;
  const state = store.signal.value;
  const items = shareItems(state);
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const [failure, setFailure] = useState<WatchFailure | null>(null);
  if (items.length === 0) return null;

  const watch = async (item: ShareItem) => {
    const on = !item.watching;
    const sessionId = store.get().session?.id ?? null;
    setRunning((r) => new Set(r).add(item.share.streamId));
    const result = await actions.watchShare(item.share.streamId, on);
    setRunning((r) => {
      const next = new Set(r);
      next.delete(item.share.streamId);
      return next;
    });
    if (result.ok) return setFailure(null);
    if ((store.get().session?.id ?? null) !== sessionId) return;
    setFailure({ streamId: item.share.streamId, on, code: result.code, sessionId });
  };
  // A failure stays while its item is not in the state that was asked for.
  const failed = failure ? items.find((i) => i.share.streamId === failure.streamId) : undefined;
  const showFailure =
    failure !== null &&
    failed !== undefined &&
    failed.watching !== failure.on &&
    failure.sessionId === (state.session?.id ?? null);
  const limit = state.pip?.limit ?? state.settings.pipLimit;
  return (
    <section class="hud-shares" aria-label={t("screenShare.screenShare")}>
      <div class="hud-section-title">{t("screenShare.screenShare")}</div>
      <ul>
        {items.map((item) => (
          <li key={item.share.streamId} class="hud-share" data-stream={item.share.streamId}>
            {item.own && item.share.kind === "screen" ? (
              <span class="hud-share-own">{t("hud.shareOwn")}</span>
            ) : (
              <>
                <div class="hud-share-line">
                  <span class="hud-share-desc">{shareDescription(item, t)}</span>
                  <button
                    type="button"
                    class="hud-button hud-button-small"
                    aria-pressed={item.watching}
                    data-tone={item.watching ? "accent" : undefined}
                    disabled={running.has(item.share.streamId)}
                    onClick={() => void watch(item)}
                  >
                    {t(item.watching ? "screenShare.stopWatching" : "hud.watch")}
                  </button>
                </div>
                {item.share.hasAudio && !item.own && (
                  <Slider
                    label={t("screenShare.volumeLabel")}
                    ariaLabel={`${t("screenShare.volumeLabel")}: ${shareDescription(item, t)}`}
                    value={item.share.volume}
                    onSend={(v) => actions.setShareVolume(item.share.streamId, v)}
                  />
                )}
              </>
            )}
          </li>
        ))}
      </ul>
      {showFailure && failure && (
        <p class="hud-inline-error" role="alert">
          {failure.code === "pip_limit" ? (
            <>
              <span>{t("hud.pipLimitReached", { limit })}</span>
              <span class="hud-inline-sub">{t("hud.pipLimitHint")}</span>
            </>
          ) : (
            t(failure.on ? "hud.watchFailed" : "common.error")
          )}
        </p>
      )}
    </section>
  );
}
