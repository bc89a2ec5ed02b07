// Small line icons for badges and buttons; they inherit the text colour.

export type IconName =
  "mic-off" | "mic" | "headphones-off" | "headphones" | "screen" | "camera" | "leave";

const kPaths: Record<IconName, string> = {
  mic: "M12 3a3 3 0 0 1 3 3v6a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3zM5 11a7 7 0 0 0 14 0M12 18v3",
  "mic-off":
    "M12 3a3 3 0 0 1 3 3v6a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3zM5 11a7 7 0 0 0 14 0M12 18v3M4 4l16 16",
  headphones: "M4 15v-3a8 8 0 0 1 16 0v3M4 15h3v5H4zM17 15h3v5h-3z",
  "headphones-off": "M4 15v-3a8 8 0 0 1 16 0v3M4 15h3v5H4zM17 15h3v5h-3zM4 4l16 16",
  screen: "M3 5h18v11H3zM8 20h8M12 16v4",
  camera: "M3 7h12v10H3zM15 10l6-3v10l-6-3",
  leave: "M15 4h4v16h-4M10 8l-4 4 4 4M6 12h10",
};

export interface IconProps {
  name: IconName;
  class?: string;
}

export function Icon({ name, class: cls }: IconProps) {
  return (
    <svg
      class={`hud-icon ${cls ?? ""}`}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      <path d={kPaths[name]} />
    </svg>
  );
}
