// A period against the one before, neutral categories, quiet half hours, and
// what the charts draw.
process.env.TZ = "Europe/Paris";
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { statistics } from "../../../resources/dashboard/js/totals.js";
import { comparedDays, shareThatCounts, verdict, movers, answerableSlots, daysInUse } from "../../../resources/dashboard/js/compare.js";
import { categoriesOf, kindOf, firstUseOf } from "../../../resources/dashboard/js/document.js";
import { quietOf, isQuiet } from "../../../resources/dashboard/js/quiet.js";
import { axisTicks, topSeries, fromFirstUse } from "../../../resources/dashboard/js/charts.js";
import { periodDays } from "../../../resources/dashboard/js/time.js";

test("a week under way meets the same days of the week before; a past one the whole week", () => {
  const week = periodDays("week", "2026-03-07"), before = periodDays("week", "2026-02-28");
  assert.deepEqual(comparedDays(week, before, "2026-03-07"),
    { days: week.slice(0, 6), previous: before.slice(0, 6), underWay: true });
  assert.deepEqual(comparedDays(week, before, "2026-03-20"), { days: week, previous: before, underWay: false });
  assert.deepEqual(comparedDays(week, before, "2026-03-08"), { days: week, previous: before, underWay: false });
});

test("built-in sleep, meals and needs are neutral until the user says otherwise; the stored type keeps its letter", () => {
  const cats = categoriesOf({ categories: [
    { id: "sleep", type: "V" }, { id: "manger", type: "V" }, { id: "bio", type: "V" },
    { id: "sleep2", type: "V" }, { id: "sommeil", type: "V", neutral: false }, { id: "doom", type: "P", neutral: true }, { id: "x", type: "P", neutral: "yes" }] });
  assert.deepEqual(cats.map(kindOf), ["N", "N", "N", "V", "V", "N", "P"]);
  assert.deepEqual(cats.map(c => c.type), ["V", "V", "V", "V", "V", "P", "P"]);
  assert.equal(kindOf(undefined), "");
});

const doc = {
  categories: [
    { id: "work", name: "Work", color: "#2a78d6", type: "V" },
    { id: "doom", name: "Doom", color: "#eb6834", type: "P" },
    { id: "sleep", name: "Sleep", color: "#4a3aa7", type: "V" },
    { id: "read", name: "Read", color: "#104281", type: "V" }
  ],
  days: {
    // The week before: 3 h of work, 1 h lost, 8 h of sleep.
    "2026-02-23": { "0900": { c: "work" }, "0930": { c: "work" }, "1000": { c: "work" }, "1030": { c: "doom" } },
    "2026-02-24": { "0900": { c: "work" }, "0930": { c: "work" }, "1000": { c: "work" }, "1030": { c: "doom" }, "1100": { c: "read" },
      ...Object.fromEntries(["0000", "0030", "0100", "0130", "0200", "0230", "0300", "0330", "0400", "0430", "0500", "0530", "0600", "0630", "2300", "2330"].map(s => [s, { c: "sleep" }])) },
    // This week: 2 h of work, 2 h lost, nothing read.
    "2026-03-02": { "0900": { c: "work" }, "0930": { c: "work" }, "1000": { c: "doom" }, "1030": { c: "doom" } },
    "2026-03-03": { "0900": { c: "work" }, "0930": { c: "work" }, "1000": { c: "doom" }, "1030": { c: "doom" } }
  }
};

test("the share that counts leaves neutral time out; the categories that moved most, with whether it is better", () => {
  const now = statistics(doc, ["2026-03-02", "2026-03-03"]), before = statistics(doc, ["2026-02-23", "2026-02-24"]);
  assert.deepEqual([before.v, before.p, before.neutral], [7, 2, 16]);
  assert.equal(shareThatCounts(before), 7 / 9);
  assert.equal(shareThatCounts(now), 0.5);
  assert.equal(shareThatCounts(statistics(doc, ["2026-03-04"])), null);
  assert.deepEqual(movers(now, before).map(m => [m.id, m.change, verdict(m.kind, m.change)]),
    [["sleep", -16, 0], ["work", -2, -1], ["doom", 2, -1]]);
  assert.deepEqual(movers(now, before, 5).map(m => m.id), ["sleep", "work", "doom", "read"]);
  assert.deepEqual([verdict("V", 1), verdict("V", -1), verdict("P", 1), verdict("P", -1), verdict("N", 3), verdict("V", 0)], [1, -1, -1, 1, 0, 0]);
});

test("quiet half hours, as the app reads them (tests/rules/quiet-hours.json)", () => {
  const table = JSON.parse(readFileSync(new URL("../../rules/quiet-hours.json", import.meta.url), "utf8"));
  for (const c of table.cases) assert.equal(isQuiet(quietOf({ quietHours: c.quiet }), c.day, c.slot), c.expected, c.case);
  assert.equal(quietOf({}), null);
});

test("the half hours that could have been answered: not quiet, not to come, not before the first answer", () => {
  const quiet = { ...doc, quietHours: { from: "23:00", to: "07:00" } };
  assert.deepEqual(firstUseOf(doc), { date: "2026-02-23", slot: "0900" });
  // The first day: from 09:00 on, nights quiet: 09:00 to 23:00.
  assert.equal(answerableSlots(quiet, "2026-02-23", new Date(2026, 1, 25)).length, 28);
  // A whole day, nights quiet, the answered sleep still there.
  assert.equal(answerableSlots(quiet, "2026-02-24", new Date(2026, 1, 25)).length, 32 + 16);
  // Without quiet hours, the day under way up to 10:10.
  assert.deepEqual(answerableSlots(doc, "2026-03-04", new Date(2026, 2, 4, 10, 10)), ["0700", "0730", "0800", "0830", "0900", "0930", "1000"]);
  // Before the first answer, nothing.
  assert.deepEqual(answerableSlots(doc, "2026-02-20", new Date(2026, 2, 4)), []);
  assert.deepEqual(daysInUse(doc, ["2026-02-21", "2026-02-22", "2026-02-23", "2026-02-24", "2026-02-25"], "2026-02-24"), ["2026-02-23", "2026-02-24"]);
  assert.deepEqual(daysInUse({ days: {} }, ["2026-02-21"], "2026-02-24"), []);
});

test("charts: round axes, the five biggest series and the rest, nothing before the first answer", () => {
  // 119.5 h: up to 120 h by 20 h, never "59.8 h".
  for (const [max, ticks] of [[239, [0, 20, 40, 60, 80, 100, 120]], [2, [0, 0.5, 1]], [5, [0, 0.5, 1, 1.5, 2, 2.5]],
    [20, [0, 2, 4, 6, 8, 10]], [138, [0, 20, 40, 60, 80]], [1, [0, 0.5, 1]], [0, [0, 0.5, 1]]]) {
    assert.deepEqual(axisTicks(max), ticks, String(max));
  }
  const s = (name, ...values) => ({ name, values });
  const series = [s("a", 1, 1), s("b", 9, 9), s("c", 0, 0), s("d", 5, 5), s("e", 2, 2), s("f", 3, 3), s("g", 4, 4), s("h", 1, 0)];
  const { shown, other } = topSeries(series);
  assert.deepEqual(shown.map(x => x.name), ["b", "d", "e", "f", "g"]);
  assert.deepEqual(other, [2, 1]);
  assert.equal(topSeries(series.slice(0, 3)).other, null);
  assert.deepEqual(fromFirstUse([0, 0, 4, 0], ["2026-01-04", "2026-01-11", "2026-01-18", "2026-01-25"], "2026-01-13"), [null, null, 4, 0]);
  assert.deepEqual(fromFirstUse([0, 0], ["2026-01-04", "2026-01-11"], null), [null, null]);
});
