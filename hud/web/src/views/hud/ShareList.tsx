// The channel's shares in the panel: watch or stop watching each one in
// picture-in-picture, with its volume when it carries audio.

import { shareItems, type ShareItem } from "../../models/shareWatch";
import { translator } from "../../runtime/i18n";
import { Slider } from "../../widgets/Slider";
import { useModels } from "../models";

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

export function ShareList() {
  const { store, actions, shareWatch } = useModels();
  const t = translator.value;
  const state = store.signal.value;
  const items = shareItems(state);
  const running = shareWatch.running.value;
  const failure = shareWatch.shownFailure(state, items);
  if (items.length === 0) return null;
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
                    onClick={() => void shareWatch.toggle(item)}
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
      {failure && (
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
