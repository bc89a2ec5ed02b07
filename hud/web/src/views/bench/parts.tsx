// The bench's building blocks: a titled panel, a label/value row, a note and
// a button. Tones map to the suite's green, amber and red.
//
// Panels are opaque on purpose: the webview repaints changed areas over what
// was there before instead of clearing them, so text that moves on a
// translucent background leaves faint copies behind. Only the page background
// between the panels shows the desktop.

import type { ComponentChildren } from "preact";
import type { Cell, Tone } from "../../bench/benchTexts";

const kToneClass: Record<Tone, string> = {
  ok: "text-success",
  warn: "text-warning",
  bad: "text-danger",
};

export interface PanelProps {
  id: string;
  title: string;
  /** Takes the rest of its column's height (its last child scrolls). */
  grow?: boolean;
  children: ComponentChildren;
}

export function Panel({ id, title, grow, children }: PanelProps) {
  const size = grow ? "flex min-h-0 flex-1 flex-col" : "shrink-0";
  return (
    <section
      id={id}
      class={`bench-panel ${size} rounded-md border border-outline bg-primary p-3 shadow-lg`}
    >
      <h2 class="mb-2 text-sm font-bold">{title}</h2>
      {children}
    </section>
  );
}

export interface RowProps {
  label: string;
  value: Cell | string;
  children?: ComponentChildren;
}

/** One label and its value; `children` follow the value on the same line. */
export function Row({ label, value, children }: RowProps) {
  const cell = typeof value === "string" ? { text: value } : value;
  return (
    <div class="bench-row flex gap-2 py-0.5" data-label={label}>
      <dt class="w-32 shrink-0 text-muted">{label}</dt>
      <dd class="min-w-0 break-words">
        <ToneText cell={cell} />
        {children}
      </dd>
    </div>
  );
}

export interface RowsProps {
  children: ComponentChildren;
}

export function Rows({ children }: RowsProps) {
  return <dl class="text-xs">{children}</dl>;
}

export interface NoteProps {
  children: ComponentChildren;
}

export function Note({ children }: NoteProps) {
  return <p class="mb-2 text-xs leading-relaxed text-muted">{children}</p>;
}

export interface ToneTextProps {
  cell: Cell;
}

/** A value written in its tone, for use inside a row. */
export function ToneText({ cell }: ToneTextProps) {
  return (
    <span class={cell.tone ? kToneClass[cell.tone] : ""} data-tone={cell.tone}>
      {cell.text}
    </span>
  );
}

export interface BenchButtonProps {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  /** Drawn outlined: the chosen one of a group. */
  chosen?: boolean;
  danger?: boolean;
}

export function BenchButton({ label, onClick, disabled, chosen, danger }: BenchButtonProps) {
  const look = danger ? "bg-danger hover:brightness-110" : "bg-outline hover:bg-accent";
  const ring = chosen ? "ring-2 ring-accent" : "";
  return (
    <button
      type="button"
      class={`rounded px-2 py-1 text-xs text-foreground disabled:cursor-not-allowed disabled:opacity-40 ${look} ${ring}`}
      aria-pressed={chosen === undefined ? undefined : chosen}
      disabled={disabled}
      onClick={onClick}
    >
      {label}
    </button>
  );
}

export interface ButtonBarProps {
  children: ComponentChildren;
}

export function ButtonBar({ children }: ButtonBarProps) {
  return <div class="mt-2 flex flex-wrap items-center gap-1.5">{children}</div>;
}
