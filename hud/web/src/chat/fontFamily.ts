// A font family from a message becomes one quoted CSS family name followed by
// the body font. Only letters, digits, spaces and a few joiners survive, so
// no quote, semicolon, brace, parenthesis or backslash can end the value and
// reach another property.

const kUnsafe = /[^\p{L}\p{N} _.-]/gu;
const kMaxLength = 64;

/** The font-family value for a family named in a message, or null for none. */
export function fontFamilyValue(family: string): string | null {
  const clean = family.replace(kUnsafe, "").replace(/\s+/g, " ").trim().slice(0, kMaxLength);
  if (clean === "") return null;
  return `"${clean}", var(--tirn-font-body)`;
}
