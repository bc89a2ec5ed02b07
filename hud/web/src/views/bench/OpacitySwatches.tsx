// Black squares of known opacity in the top right corner: next to them the
// eye can tell how transparent the window really is.

export const kSwatchOpacities = [0, 0.25, 0.55, 0.85, 1] as const;

export interface OpacitySwatchesProps {
  opacities?: readonly number[];
}

export function OpacitySwatches({ opacities = kSwatchOpacities }: OpacitySwatchesProps) {
  return (
    <div id="bench-swatches" class="fixed right-2 top-2 z-10 flex gap-1">
      {opacities.map((o) => (
        <div key={o} class="flex flex-col items-center gap-0.5 text-[10px]">
          <div
            class="bench-swatch h-14 w-14 border border-outline"
            style={{ backgroundColor: `rgba(0, 0, 0, ${o})` }}
          />
          <span>{o}</span>
        </div>
      ))}
    </div>
  );
}
