// Dates, hours and percentages written as the browser's Intl writes them in
// the page's two languages, from tables of their own: Intl takes some 20 ms
// to start in a new page, as long as the rest of the first view takes to draw.

const NAMES = {
  en: {
    months: ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"],
    monthsShort: ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"],
    weekdays: ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"],
    weekdaysShort: ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]
  },
  fr: {
    months: ["janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre", "décembre"],
    monthsShort: ["janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."],
    weekdays: ["dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"],
    weekdaysShort: ["dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."]
  }
};

// Each takes a Date or a time in milliseconds, as Intl.DateTimeFormat does.
export function dateWriters(lang) {
  const names = NAMES[lang], en = lang === "en";
  const pad = v => String(v).padStart(2, "0");
  const writer = write => ({
    format: value => {
      const d = new Date(value);
      return write({ weekday: names.weekdays[d.getDay()], wd: names.weekdaysShort[d.getDay()], month: names.months[d.getMonth()],
        mon: names.monthsShort[d.getMonth()], day: d.getDate(), year: d.getFullYear(), hour: d.getHours(), minute: pad(d.getMinutes()) });
    }
  });
  return {
    dateFormat: writer(p => en ? `${p.weekday}, ${p.month} ${p.day}, ${p.year}` : `${p.weekday} ${p.day} ${p.month} ${p.year}`),
    shortDate: writer(p => en ? `${p.day} ${p.wd}` : `${p.wd} ${p.day}`),
    shortDay: writer(p => en ? `${p.mon} ${p.day}` : `${p.day} ${p.mon}`),
    shortMonth: writer(p => p.mon),
    weekdayFormat: writer(p => p.weekday),
    monthFormat: writer(p => `${p.month} ${p.year}`),
    mediumDate: writer(p => en ? `${p.mon} ${p.day}, ${p.year}` : `${p.day} ${p.mon} ${p.year}`),
    longDateTime: writer(p => en
      ? `${p.wd}, ${p.mon} ${p.day}, ${p.year}, ${pad(p.hour % 12 || 12)}:${p.minute} ${p.hour < 12 ? "AM" : "PM"}`
      : `${p.wd} ${p.day} ${p.mon} ${p.year}, ${pad(p.hour)}:${p.minute}`)
  };
}

// At most `digits` decimals, halves away from zero, rounded as Intl rounds:
// on the shortest decimal that reads back as the number, not on its binary
// value (0.285 is 29 %). `sign`: "auto", or "exceptZero" for a change.
export function numberWriters(lang) {
  const fr = lang === "fr";
  const write = (x, { digits, percent = false, sign = "auto" }) => {
    const negative = x < 0 || Object.is(x, -0);
    const suffix = percent ? (fr ? "\u00a0%" : "%") : "";
    if (!Number.isFinite(x)) return Number.isNaN(x) ? "NaN" + suffix : (negative ? "-" : sign === "exceptZero" ? "+" : "") + "∞" + suffix;
    const [mantissa, exponent = "0"] = String(Math.abs(x)).split("e");
    const scaled = Math.round(Number(`${mantissa}e${Number(exponent) + (percent ? 2 : 0) + digits}`));
    const whole = String(Math.floor(scaled / 10 ** digits)).replace(/\B(?=(\d{3})+$)/g, fr ? "\u202f" : ",");
    const fraction = String(scaled % 10 ** digits).padStart(digits, "0").replace(/0+$/, "");
    const prefix = sign === "exceptZero" ? (scaled === 0 ? "" : negative ? "-" : "+") : negative ? "-" : "";
    return prefix + whole + (fraction ? (fr ? "," : ".") + fraction : "") + suffix;
  };
  const writer = options => ({ format: x => write(x, options) });
  return {
    percent: writer({ digits: 0, percent: true }),
    hoursFormat: writer({ digits: 1 }),
    signedHours: writer({ digits: 1, sign: "exceptZero" }),
    signedPercent: writer({ digits: 0, percent: true, sign: "exceptZero" })
  };
}
