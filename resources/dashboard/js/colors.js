// Category colours against the page's cards: which themes need an outline.

// Relative luminance and contrast ratio of "#rrggbb" colours.
export function luminance(hex) {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex || "");
  if (!m) return null;
  const v = parseInt(m[1], 16);
  const lin = c => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(v >> 16 & 255) + 0.7152 * lin(v >> 8 & 255) + 0.0722 * lin(v & 255);
}
export function contrast(a, b) { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); }
// The themes whose card (light #ffffff, dark #151a24) a colour stands out
// from less than 2:1.
export function faintThemes(color) {
  if (luminance(color) === null) return [];
  return [["light", "#ffffff"], ["dark", "#151a24"]].filter(([, card]) => contrast(color, card) < 2).map(([theme]) => theme);
}
