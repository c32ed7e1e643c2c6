// Display names of the built-in categories, as the app shows them: [French,
// English] by id, and the built-ins read as neutral, from the one file the
// app reads them from too.
import builtInCategories from "../../categories.json" with { type: "json" };

export const BUILT_IN_NAMES = builtInCategories.names;
// Sleep, meals and biological needs are neither time that counts nor time
// lost, until the user says otherwise (the stored "type" keeps its letter).
export const NEUTRAL_BY_DEFAULT = new Set(builtInCategories.neutral);
