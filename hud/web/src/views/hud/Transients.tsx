// The startup hint and the toast: short messages near the top of the
// window that fade out on their own.

import { useContentGate } from "../../runtime/hooks";
import { translator } from "../../runtime/i18n";
import type { TransientPhase } from "../../models/transient";
import type { ToastText } from "../../models/toast";
import { useModels } from "../models";

export interface BannerProps {
  id: string;
  phase: TransientPhase;
  main: string;
  sub: string | null;
}

export function Banner({ id, phase, main, sub }: BannerProps) {
  return (
    <div id={id} class="hud-banner" data-phase={phase} role="status">
      <div class="hud-banner-main">{main}</div>
      {sub && <div class="hud-banner-sub">{sub}</div>}
    </div>
  );
}

export function StartupHintBanner() {
  const { hint, gate } = useModels();
  const t = translator.value;
  const phase = hint.phases.phase.value;
  useContentGate("hint", phase !== "off", gate);
  if (phase === "off") return null;
  const key = hint.key.value;
  return (
    <Banner
      id="hud-hint"
      phase={phase}
      main={t("hud.startupHint", { key })}
      sub={t("hud.startupHintDisable", { key })}
    />
  );
}

function text(t: (key: string, params?: Record<string, string | number>) => string, x: ToastText) {
  return "raw" in x ? x.raw : t(x.key, x.params);
}

export function ToastBanner() {
  const { toast, panel, gate } = useModels();
  const t = translator.value;
  const current = toast.current.value;
  const phase = toast.phases.phase.value;
  const showing = current !== null && !panel.open.value && phase !== "off";
  useContentGate(current?.key ?? "toast", showing, gate);
  if (!showing || !current) return null;
  return (
    <Banner
      id="hud-toast"
      phase={phase}
      main={text(t, current.main)}
      sub={current.sub ? text(t, current.sub) : null}
    />
  );
}
