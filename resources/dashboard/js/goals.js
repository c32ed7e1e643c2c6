// Goals and limits: the ones stored, and where each stands over some days.
import { SLOTS, addDays, slotMoment, monthDays } from "./time.js";

// The data file's "goals" member: per category id, {"kind": "min" or "max",
// "hours": a number, "per": "day", "week" or "month"}.
export const GOAL_PERIODS = ["day", "week", "month"];
export function goalsOf(doc) {
  const stored = doc && typeof doc.goals === "object" && doc.goals !== null && !Array.isArray(doc.goals) ? doc.goals : {};
  return Object.entries(stored).filter(([, g]) => g && (g.kind === "min" || g.kind === "max")
    && typeof g.hours === "number" && g.hours > 0 && GOAL_PERIODS.includes(g.per)).map(([id, g]) => ({ id, ...g }));
}
// A goal over `days` (counting days, in order), with `halfHours` answered:
// its target there in half hours, and its status, the period being
// `elapsed` (0 to 1) gone.
export function goalStatus(goal, days, halfHours, elapsed) {
  const perDays = goal.per === "month" ? monthDays(days[0]) : goal.per === "week" ? 7 : 1;
  const target = goal.hours * 2 * days.length / perDays;
  const over = elapsed >= 1;
  let status;
  if (goal.kind === "max") status = halfHours > target ? "Over" : over ? "Met" : "OnTrack";
  else status = halfHours >= target ? "Met" : over ? "Missed" : halfHours >= target * elapsed ? "OnTrack" : "Behind";
  return { target, status };
}
// How much of the counting days `days` has gone by `now`, from 0 to 1.
export function elapsedOf(days, now = new Date()) {
  const start = slotMoment(days[0], SLOTS[0]), end = slotMoment(addDays(days[days.length - 1], 1), SLOTS[0]);
  return Math.min(1, Math.max(0, (now - start) / (end - start)));
}
