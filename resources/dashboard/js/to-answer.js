// The half hours of a counting day still to answer: ended, not quiet, and
// without an answer, earliest first.
import { SLOTS, slotTense } from "./time.js";
import { entryOf } from "./document.js";
import { quietOf, isQuiet } from "./quiet.js";

export function toAnswer(doc, date, now = new Date()) {
  const quiet = quietOf(doc);
  return SLOTS.filter(slot => slotTense(date, slot, now) === "past" && !isQuiet(quiet, date, slot) && !entryOf(doc, date, slot));
}
