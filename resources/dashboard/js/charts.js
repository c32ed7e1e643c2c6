// What the charts show: round axes, the few biggest series, nothing before
// the first answer.

// The ticks of an axis in hours, from 0 to a round value at or above
// `maxHalfHours` / 2, at most six steps apart, each step 1, 2 or 5 times a
// power of ten, half an hour at least.
export function axisTicks(maxHalfHours) {
  const max = Math.max(1, maxHalfHours / 2);
  let step = 0.5;
  for (let p = 0.1; ; p *= 10) {
    const found = [1, 2, 5].map(m => m * p).find(s => s >= 0.5 && Math.ceil(max / s - 1e-9) <= 6);
    if (found) { step = found; break; }
  }
  const top = Math.ceil(max / step - 1e-9) * step;
  return Array.from({ length: Math.round(top / step) + 1 }, (_, i) => +(i * step).toFixed(6));
}
// The `count` series with the most in all, in their order, and the others
// summed as one, or null when there are no others.
export function topSeries(series, count = 5) {
  const total = s => s.values.reduce((a, v) => a + (v || 0), 0);
  const kept = new Set([...series].sort((a, b) => total(b) - total(a)).slice(0, count).filter(s => total(s) > 0));
  const rest = series.filter(s => !kept.has(s) && total(s) > 0);
  const other = rest.length ? rest[0].values.map((_, i) => rest.reduce((a, s) => a + (s.values[i] || 0), 0)) : null;
  return { shown: series.filter(s => kept.has(s)), other };
}
// The values of periods that end before `first` (the first day with an
// answer, a key) become null: there is nothing to draw there, not zero.
export function fromFirstUse(values, periodEnds, first) {
  return values.map((v, i) => first && periodEnds[i] >= first ? v : null);
}
