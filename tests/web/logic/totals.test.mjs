// Totals over counting days, and goals measured against them.
process.env.TZ = "Europe/Paris";
import { test } from "node:test";
import assert from "node:assert/strict";
import { statistics, categoryOrder, filtered } from "../../../resources/dashboard/js/totals.js";
import { goalsOf, goalStatus, goalStanding, elapsedOf } from "../../../resources/dashboard/js/goals.js";

const doc = {
  categories: [
    { id: "work", name: "Work", color: "#2a78d6", type: "V" },
    { id: "doom", name: "Doom", color: "#eb6834", type: "P" },
    { id: "idle", name: "Idle", color: "#898781", type: "V" },
    { id: "sleep", name: "Sleep", color: "#4a3aa7", type: "V" }
  ],
  days: {
    "2026-03-04": { "0900": { c: "work" }, "0930": { c: "work" }, "1000": { c: "doom" }, "0630": { c: "gone" }, "9999": { c: "work" }, "0000": { c: "sleep" } },
    "2026-03-05": { "0700": { c: "doom", d: "x" }, "0730": { c: 3 } },
    "2026-03-06": { "0700": { c: "work" } }
  },
  meta: { popups: { "2026-03-04": { shown: 5, scored: 4, ignored: 1 }, "2026-03-05": { shown: 2, scored: "1", ignored: 1 }, "2026-03-06": { shown: 9 } } }
};

test("totals count each half hour of the days asked for: counts, lost, and ids no category has", () => {
  const s = statistics(doc, ["2026-03-04", "2026-03-05"]);
  assert.deepEqual([...s.perCategory], [["work", 2], ["doom", 2], ["sleep", 1], ["gone", 1]]);
  // Sleep, a built-in, is neutral: neither counts nor lost.
  assert.deepEqual([s.v, s.p, s.neutral, s.answered], [2, 2, 1, 6]);
  assert.deepEqual(s.perDay.map(d => [d.date, [...d.counts]]), [
    ["2026-03-04", [["work", 2], ["doom", 1], ["sleep", 1], ["gone", 1]]],
    ["2026-03-05", [["doom", 1]]]
  ]);
  // The panel's figures: only whole numbers count.
  assert.deepEqual(s.popups, { shown: 7, scored: 4, ignored: 2 });
  assert.deepEqual(categoryOrder(s), ["work", "doom", "idle", "sleep", "gone"]);
  assert.deepEqual(statistics({}, ["2026-03-04"]).popups, { shown: 0, scored: 0, ignored: 0 });
});

test("a filter keeps the answers it accepts and drops the days left empty", () => {
  const lost = filtered(doc, (e, cat) => cat && cat.type === "P");
  assert.deepEqual(lost.days, { "2026-03-04": { "1000": { c: "doom" } }, "2026-03-05": { "0700": { c: "doom", d: "x" } } });
  assert.equal(lost.meta, doc.meta);
});

test("goals: only well-formed ones are read", () => {
  const goals = goalsOf({ goals: {
    work: { kind: "min", hours: 4, per: "day" },
    doom: { kind: "max", hours: 1.5, per: "week" },
    idle: { kind: "min", hours: 0, per: "day" },
    a: { kind: "most", hours: 1, per: "day" },
    b: { kind: "max", hours: "2", per: "day" },
    c: { kind: "max", hours: 2, per: "year" },
    d: null
  } });
  assert.deepEqual(goals, [{ id: "work", kind: "min", hours: 4, per: "day" }, { id: "doom", kind: "max", hours: 1.5, per: "week" }]);
  assert.deepEqual(goalsOf({ goals: [] }), []);
  assert.deepEqual(goalsOf(null), []);
});

test("a goal is judged in its own unit: a daily limit day by day, a weekly goal on its week", () => {
  const week = ["2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07", "2026-03-08"];
  // Half hours of the category on each day: 3.5 h on Saturday the 7th.
  const done = { "2026-03-02": 2, "2026-03-03": 1, "2026-03-04": 3, "2026-03-05": 0, "2026-03-06": 2, "2026-03-07": 7, "2026-02-25": 4 };
  const countOn = d => done[d] || 0;
  const sunday = new Date(2026, 2, 8, 12, 0), saturday = new Date(2026, 2, 7, 10, 0), later = new Date(2026, 3, 1);
  const limit = { kind: "max", hours: 1, per: "day" };
  for (const [goal, days, now, expected] of [
    // At most 1 h a day, over a week: over on the 4th and the 7th, whatever the week's total.
    [limit, week, sunday, { target: 2, periods: 7, over: 2, met: 4, status: "Over" }],
    [limit, week, later, { target: 2, periods: 7, over: 2, met: 5, status: "Over" }],
    // Two days kept, the third under way: on track.
    [limit, week.slice(0, 3).map((d, i) => i === 2 ? "2026-03-05" : d), new Date(2026, 2, 5, 12), { target: 2, periods: 3, over: 0, met: 2, status: "OnTrack" }],
    // One day: its own figures.
    [limit, ["2026-03-07"], later, { target: 2, done: 7, status: "Over", periods: 1 }],
    // A weekly goal on a Saturday is judged on the week so far, not a seventh of it.
    [{ kind: "min", hours: 5, per: "week" }, ["2026-03-07"], saturday, { target: 10, done: 15, status: "Met", periods: 1 }],
    [{ kind: "min", hours: 9, per: "week" }, ["2026-03-07"], saturday, { target: 18, done: 15, status: "OnTrack", periods: 1 }],
    [{ kind: "min", hours: 20, per: "week" }, week, saturday, { target: 40, done: 15, status: "Behind", periods: 1 }],
    // A weekly goal over a month: week by week, the weeks begun only.
    [{ kind: "min", hours: 2, per: "week" }, ["2026-02-25", "2026-03-02", "2026-03-09"], sunday, { target: 4, periods: 2, over: 0, met: 2, status: "Met" }],
    // A monthly limit in a week view: the whole month so far.
    [{ kind: "max", hours: 10, per: "month" }, week, sunday, { target: 20, done: 15, status: "OnTrack", periods: 1 }],
    // Nothing begun yet.
    [{ kind: "min", hours: 1, per: "day" }, ["2026-03-09"], sunday, { target: 2, done: 0, status: "Behind", periods: 0 }]
  ]) assert.deepEqual(goalStanding(goal, days, countOn, now), expected, JSON.stringify([goal, days, now]));
});

test("a goal's status within one of its periods", () => {
  for (const [kind, target, done, elapsed, status] of [
    ["min", 4, 4, 0.5, "Met"], ["min", 4, 2, 0.5, "OnTrack"], ["min", 4, 1, 0.5, "Behind"], ["min", 4, 3, 1, "Missed"],
    ["max", 4, 4, 0.5, "OnTrack"], ["max", 4, 5, 0.5, "Over"], ["max", 4, 4, 1, "Met"]
  ]) assert.equal(goalStatus(kind, target, done, elapsed), status, JSON.stringify([kind, target, done, elapsed]));
});

test("how much of the counting days has gone: from 07:00 of the first to 07:00 after the last", () => {
  const days = ["2026-03-04", "2026-03-05"];
  for (const [now, elapsed] of [
    ["2026-03-04T06:00:00", 0], ["2026-03-04T07:00:00", 0], ["2026-03-05T07:00:00", 0.5], ["2026-03-06T06:59:59", 1 - 1 / 172800], ["2026-03-07T12:00:00", 1]
  ]) assert.equal(elapsedOf(days, new Date(now)), elapsed, now);
});
