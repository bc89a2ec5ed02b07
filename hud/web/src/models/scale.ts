// The HUD's overall scale: the root font size follows the window height
// between 1080 and 1944 pixels and the player's chosen size.

import type { HudPageSettings } from "../store/types";

export const kScaleWeights: Record<HudPageSettings["scale"], number> = {
  small: 0.85,
  medium: 1,
  large: 1.2,
};

/** The CSS value of the root font size for a scale. */
export function rootFontSize(scale: HudPageSettings["scale"]): string {
  return `calc(clamp(16px, 1.48148vh, 28.8px) * ${kScaleWeights[scale]})`;
}

/** The window-height factor of the root size: 1 at 1080 px, at most 1.8. */
export function heightFactor(windowHeight: number): number {
  if (!(windowHeight > 0)) return 1;
  return Math.min(1.8, Math.max(1, windowHeight / 1080));
}

/** The root size in pixels the scale rule should give. */
export function expectedRootPx(windowHeight: number, scale: HudPageSettings["scale"]): number {
  return 16 * heightFactor(windowHeight) * kScaleWeights[scale];
}
