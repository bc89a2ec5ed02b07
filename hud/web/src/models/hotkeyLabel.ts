// The hotkey as the player reads it: "Shift+Backquote" becomes "Shift + `".

const kModifiers: [string, string][] = [
  ["Control", "Ctrl"],
  ["Alt", "Alt"],
  ["Shift", "Shift"],
  ["Super", "Win"],
];

const kKeyLabels: Record<string, string> = {
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  IntlBackslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Escape: "Esc",
  ArrowUp: "↑",
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  CapsLock: "Caps Lock",
  PageUp: "Page Up",
  PageDown: "Page Down",
  ContextMenu: "Menu",
  PrintScreen: "Print Screen",
  ScrollLock: "Scroll Lock",
  NumLock: "Num Lock",
  NumpadAdd: "Num +",
  NumpadSubtract: "Num −",
  NumpadMultiply: "Num *",
  NumpadDivide: "Num /",
  NumpadDecimal: "Num .",
  NumpadEnter: "Num Enter",
};

function keyLabel(code: string): string {
  const known = kKeyLabels[code];
  if (known !== undefined) return known;
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  const pad = /^Numpad([0-9])$/.exec(code);
  if (pad) return `Num ${pad[1]}`;
  return code;
}

export function hotkeyLabel(hotkey: string | null | undefined): string {
  if (typeof hotkey !== "string" || hotkey === "") return "";
  const tokens = hotkey.split("+").filter((token) => token !== "");
  const parts = kModifiers.filter(([name]) => tokens.includes(name)).map(([, label]) => label);
  const keys = tokens.filter((token) => !kModifiers.some(([name]) => name === token));
  const key = keys[keys.length - 1];
  if (key !== undefined) parts.push(keyLabel(key));
  return parts.join(" + ");
}
