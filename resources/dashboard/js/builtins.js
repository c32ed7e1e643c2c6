// Display names of the built-in categories, as the app shows them: [French,
// English] by id, from the one file the app reads them from too.
import builtInCategories from "../../categories.json" with { type: "json" };

export const BUILT_IN_NAMES = builtInCategories.names;
