// Totals over counting days, and goals measured against them.
process.env.TZ = "Europe/Paris";
import { test } from "node:test";
import assert from "node:assert/strict";
import { statistics, categoryOrder, filtered } from "../../../resources/dashboard/js/totals.js";
import { goalsOf, goalStatus, elapsedOf } from "../../../resources/dashboard/js/goals.js";

const doc = {
  categories: [
    { id: "work", name: "Work", color: "#2a78d6", type: "V" },
    { id: "doom", name: "Doom", color: "#eb6834", type: "P" },
    { id: "idle", name: "Idle", color: "#898781", type: "V" }
  ],
  days: {
    "2026-03-04": { "0900": { c: "work" }, "0930": { c: "work" }, "1000": { c: "doom" }, "0630": { c: "gone" }, "9999": { c: "work" } },
    "2026-03-05": { "0700": { c: "doom", d: "x" }, "0730": { c: 3 } },
    "2026-03-06": { "0700": { c: "work" } }
  },
  meta: { popups: { "2026-03-04": { shown: 5, scored: 4, ignored: 1 }, "2026-03-05": { shown: 2, scored: "1", ignored: 1 }, "2026-03-06": { shown: 9 } } }
};

test("totals count each half hour of the days asked for: counts, lost, and ids no category has", () => {
  const s = statistics(doc, ["2026-03-04", "2026-03-05"]);
  assert.deepEqual([...s.perCategory], [["work", 2], ["doom", 2], ["gone", 1]]);
  assert.deepEqual([s.v, s.p, s.answered], [2, 2, 5]);
  assert.deepEqual(s.perDay.map(d => [d.date, [...d.counts]]), [
    ["2026-03-04", [["work", 2], ["doom", 1], ["gone", 1]]],
    ["2026-03-05", [["doom", 1]]]
  ]);
  // The panel's figures: only whole numbers count.
  assert.deepEqual(s.popups, { shown: 7, scored: 4, ignored: 2 });
  assert.deepEqual(categoryOrder(s), ["work", "doom", "idle", "gone"]);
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

test("a goal's target over the days shown, and where it stands as the period goes by", () => {
  const week = ["2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07", "2026-03-08"];
  const min = per => ({ kind: "min", hours: 2, per }), max = per => ({ kind: "max", hours: 2, per });
  for (const [goal, days, halfHours, elapsed, target, status] of [
    [min("day"), ["2026-03-04"], 4, 0.5, 4, "Met"],
    [min("day"), ["2026-03-04"], 2, 0.5, 4, "OnTrack"],
    [min("day"), ["2026-03-04"], 1, 0.5, 4, "Behind"],
    [min("day"), ["2026-03-04"], 3, 1, 4, "Missed"],
    [min("day"), week, 28, 1, 28, "Met"],
    [min("week"), week, 3, 0.25, 4, "OnTrack"],
    [min("month"), ["2026-02-01"], 0, 0, 4 / 28, "OnTrack"],
    [max("day"), ["2026-03-04"], 4, 0.5, 4, "OnTrack"],
    [max("day"), ["2026-03-04"], 5, 0.5, 4, "Over"],
    [max("day"), ["2026-03-04"], 4, 1, 4, "Met"],
    [max("week"), week, 5, 1, 4, "Over"]
  ]) {
    assert.deepEqual(goalStatus(goal, days, halfHours, elapsed), { target, status }, JSON.stringify([goal, days.length, halfHours, elapsed]));
  }
});

test("how much of the counting days has gone: from 07:00 of the first to 07:00 after the last", () => {
  const days = ["2026-03-04", "2026-03-05"];
  for (const [now, elapsed] of [
    ["2026-03-04T06:00:00", 0], ["2026-03-04T07:00:00", 0], ["2026-03-05T07:00:00", 0.5], ["2026-03-06T06:59:59", 1 - 1 / 172800], ["2026-03-07T12:00:00", 1]
  ]) assert.equal(elapsedOf(days, new Date(now)), elapsed, now);
});
