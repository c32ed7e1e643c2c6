// Goals and limits: the ones stored, and where each stands, judged in its
// own unit: a daily limit day by day, a weekly goal on its week, a monthly
// one on its month; never as a fraction of another unit.
import { SLOTS, slotMoment, addDays, weekStart, monthStart, periodDays } from "./time.js";

// The data file's "goals" member: per category id, {"kind": "min" or "max",
// "hours": a number, "per": "day", "week" or "month"}.
export const GOAL_PERIODS = ["day", "week", "month"];
export function goalsOf(doc) {
  const stored = doc && typeof doc.goals === "object" && doc.goals !== null && !Array.isArray(doc.goals) ? doc.goals : {};
  return Object.entries(stored).filter(([, g]) => g && (g.kind === "min" || g.kind === "max")
    && typeof g.hours === "number" && g.hours > 0 && GOAL_PERIODS.includes(g.per)).map(([id, g]) => ({ id, ...g }));
}
// A goal's target of `halfHours` done over one of its periods, `elapsed`
// (0 to 1) gone.
export function goalStatus(kind, target, halfHours, elapsed) {
  const over = elapsed >= 1;
  if (kind === "max") return halfHours > target ? "Over" : over ? "Met" : "OnTrack";
  return halfHours >= target ? "Met" : over ? "Missed" : halfHours >= target * elapsed ? "OnTrack" : "Behind";
}
// How much of the counting days `days` has gone by `now`, from 0 to 1.
export function elapsedOf(days, now = new Date()) {
  const start = slotMoment(days[0], SLOTS[0]), end = slotMoment(addDays(days[days.length - 1], 1), SLOTS[0]);
  return Math.min(1, Math.max(0, (now - start) / (end - start)));
}
// The goal's own periods (days, weeks or months) that the days shown touch
// and that have begun by `now`, each as its list of days.
export function goalPeriods(goal, days, now) {
  const starts = [...new Set(days.map(d => goal.per === "day" ? d : goal.per === "week" ? weekStart(d) : monthStart(d)))];
  return starts.map(s => goal.per === "day" ? [s] : periodDays(goal.per, s)).filter(p => slotMoment(p[0], SLOTS[0]) <= now);
}
// Where a goal stands over the days shown, with `countOn(date)` the half
// hours of its category on a day. One period: its figures and status. Several:
// how many were met or over, and one status for them all.
export function goalStanding(goal, days, countOn, now = new Date()) {
  const target = goal.hours * 2;
  const periods = goalPeriods(goal, days, now).map(p => {
    const done = p.reduce((sum, d) => sum + countOn(d), 0);
    return { days: p, done, status: goalStatus(goal.kind, target, done, elapsedOf(p, now)) };
  });
  if (periods.length <= 1) {
    const only = periods[0] || { done: 0, status: goal.kind === "max" ? "OnTrack" : "Behind" };
    return { target, done: only.done, status: only.status, periods: periods.length };
  }
  const count = s => periods.filter(p => p.status === s).length;
  const finished = periods.filter(p => elapsedOf(p.days, now) >= 1).length;
  const status = goal.kind === "max"
    ? (count("Over") ? "Over" : finished === periods.length ? "Met" : "OnTrack")
    : (count("Missed") ? "Missed" : finished === periods.length ? "Met" : periods[periods.length - 1].status);
  return { target, periods: periods.length, over: count("Over"), met: count("Met"), status };
}
