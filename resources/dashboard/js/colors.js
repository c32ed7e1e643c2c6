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
// How far apart two colours look, weighted for the eye ("redmean").
export function distance(a, b) {
  const [x, y] = [a, b].map(c => parseInt(c.slice(1), 16));
  const [r1, g1, b1, r2, g2, b2] = [x >> 16 & 255, x >> 8 & 255, x & 255, y >> 16 & 255, y >> 8 & 255, y & 255];
  const r = (r1 + r2) / 2;
  return Math.sqrt((2 + r / 256) * (r1 - r2) ** 2 + 4 * (g1 - g2) ** 2 + (2 + (255 - r) / 256) * (b1 - b2) ** 2);
}
// The colours to draw categories with, in their order: one that an earlier
// one nearly matches, in lightness (under 1.3:1) and in hue (Reading's dark
// blue beside Sleep's violet), is drawn darker, or else lighter, step by
// step until it stands apart; the stored colours stay.
export function distinctColors(colors) {
  const shown = [];
  return colors.map(color => {
    if (luminance(color) === null) return color;
    const apart = c => shown.every(s => contrast(s, c) >= 1.3 || distance(s, c) >= 150);
    const tries = [0, 0.15, 0.3, 0.45, 0.6].flatMap(share => [mix(color, "#000000", share), mix(color, "#ffffff", share)]);
    const drawn = tries.find(apart) || color;
    shown.push(drawn);
    return drawn;
  });
}
function mix(hex, other, share) {
  const a = parseInt(hex.slice(1), 16), b = parseInt(other.slice(1), 16);
  return "#" + [16, 8, 0].map(shift => Math.round((a >> shift & 255) * (1 - share) + (b >> shift & 255) * share).toString(16).padStart(2, "0")).join("");
}
