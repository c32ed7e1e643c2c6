// The counting day (07:00 to 06:59) and the date helpers, in a time zone
// with summer time.
process.env.TZ = "Europe/Paris";
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  SLOTS, SLOT_INDEX, slotStart, slotEnd, addDays, slotMoment, slotTense,
  weekStart, monthDays, shiftPeriod, daysFrom, periodDays
} from "../../../resources/dashboard/js/time.js";

test("a counting day has 48 half hours, from 07:00 to 06:30 the next morning", () => {
  assert.equal(SLOTS.length, 48);
  assert.deepEqual([SLOTS[0], SLOTS[33], SLOTS[34], SLOTS[47]], ["0700", "2330", "0000", "0630"]);
  assert.equal(SLOT_INDEX.get("0000"), 34);
  assert.deepEqual([slotStart("0930"), slotEnd("0930"), slotEnd("2330"), slotEnd("0630")], ["09:30", "10:00", "00:00", "07:00"]);
});

test("a half hour after midnight really starts on the next calendar day", () => {
  assert.equal(slotMoment("2026-03-04", "2330").toString(), new Date("2026-03-04T23:30:00").toString());
  assert.equal(slotMoment("2026-03-04", "0000").toString(), new Date("2026-03-05T00:00:00").toString());
  assert.equal(slotMoment("2026-03-31", "0630").toString(), new Date("2026-04-01T06:30:00").toString());
});

test("a half hour is to come, under way for 30 minutes, then past", () => {
  for (const [now, tense] of [
    ["2026-03-04T09:29:59", "future"], ["2026-03-04T09:30:00", "now"], ["2026-03-04T09:59:59", "now"], ["2026-03-04T10:00:00", "past"]
  ]) assert.equal(slotTense("2026-03-04", "0930", new Date(now)), tense, now);
});

test("days, weeks and months, across the change to summer time", () => {
  assert.equal(addDays("2026-03-28", 1), "2026-03-29");
  assert.equal(addDays("2026-03-29", 1), "2026-03-30");
  assert.equal(addDays("2026-01-01", -1), "2025-12-31");
  assert.deepEqual(daysFrom("2026-03-28", "2026-03-31"), ["2026-03-28", "2026-03-29", "2026-03-30", "2026-03-31"]);
  assert.deepEqual(daysFrom("2026-03-05", "2026-03-04"), []);
  // Weeks start on Monday.
  assert.equal(weekStart("2026-03-04"), "2026-03-02");
  assert.equal(weekStart("2026-03-08"), "2026-03-02");
  assert.equal(weekStart("2026-03-09"), "2026-03-09");
  assert.deepEqual([monthDays("2024-02-10"), monthDays("2026-02-01"), monthDays("2026-03-31")], [29, 28, 31]);
  assert.deepEqual(periodDays("week", "2026-03-29"), daysFrom("2026-03-23", "2026-03-29"));
  assert.deepEqual(periodDays("month", "2026-02-14"), daysFrom("2026-02-01", "2026-02-28"));
  // A month away from the 31st is the first of that month, never a day of the one after.
  assert.equal(shiftPeriod("month", "2026-01-31", 1), "2026-02-01");
  assert.equal(shiftPeriod("month", "2026-01-15", -1), "2025-12-01");
  assert.equal(shiftPeriod("week", "2026-03-04", -2), "2026-02-18");
});
