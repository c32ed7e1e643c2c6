// The page's language: the address's "lang", else the browser's; and its
// texts in that language.
const params = new URLSearchParams(location.search);
const LANG = params.get("lang") === "en" ? "en"
  : params.get("lang") === "fr" ? "fr"
  : (navigator.language || "fr").toLowerCase().startsWith("fr") ? "fr" : "en";
document.documentElement.lang = LANG;
const T = TEXTS[LANG];
function t(key, values = {}) { return format(T[key], values, LANG); }
// A kind as kindOf() gives it: "V", "P" or "N".
function typeName(kind) { return kind === "P" ? T.typeP : kind === "N" ? T.typeN : T.typeV; }
