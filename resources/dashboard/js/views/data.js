// The export / import page: backups, downloads, and an import's preview.

function renderData(doc) {
  const stamp = countingToday();
  const preview = h("div", { class: "preview", "aria-live": "polite" });
  const candidate = state.importCandidate;
  if (state.message) preview.append(h("p", { text: state.message }));
  if (candidate && candidate.error) preview.append(h("p", { class: "error", text: t("importInvalid", { why: candidate.error }) }));
  if (candidate && candidate.doc) preview.append(...importPreview(doc, candidate));
  const file = h("input", { type: "file", accept: "application/json,.json", id: "import-file", class: "sr-only", onchange: async e => {
    const chosen = e.target.files[0];
    if (!chosen) return;
    state.message = "";
    state.importCandidate = validateDocument(await chosen.text(), LANG);
    render();
  } });
  return [
    h("div", { class: "toolbar" }, h("h1", { text: T.data })),
    backupsCard(),
    h("section", { class: "card" }, h("h2", { text: T.exportTitle }),
      h("div", { class: "actions" },
        h("button", { class: "btn", type: "button", text: T.exportCsv, onclick: () => download("quira-" + stamp + ".csv", "text/csv;charset=utf-8", csvOf(current(), LANG)) }),
        h("button", { class: "btn", type: "button", text: T.exportJson, onclick: () => download("quira-" + stamp + ".json", "application/json", JSON.stringify(current(), null, 2)) }))),
    h("section", { class: "card" }, h("h2", { text: T.importTitle }), h("p", { class: "muted", text: T.importHint }),
      file, h("label", { for: "import-file", class: "btn", text: T.importChoose, tabindex: "0",
        onkeydown: e => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); file.click(); } } }), preview)
  ];
}

// The file's figures, the choice between merge and replace, and what the
// chosen one changes, day by day.
function importPreview(doc, candidate) {
  const s = candidate.summary;
  const range = s.first ? " (" + mediumDate.format(parseKey(s.first)) + " – " + mediumDate.format(parseKey(s.last)) + ")" : "";
  const merge = state.importMerge;
  const diff = importDiff(doc, candidate.doc, merge);
  const mode = h("fieldset", { class: "mode" }, h("legend", { text: T.importMode }),
    ...[[true, T.importMerge, "import-merge"], [false, T.importReplace, "import-replace"]].map(([value, text, id]) => h("label", { class: "choice" },
      h("input", { type: "radio", name: "import-mode", id, checked: merge === value,
        onchange: () => { state.importMerge = value; render(); } }), text)));
  const dates = list => {
    const days = [...new Set(list.map(([date]) => date))].sort();
    const shown = days.slice(0, 8).map(d => mediumDate.format(parseKey(d)));
    return days.length ? " (" + shown.join(", ") + (days.length > 8 ? ", …" : "") + ")" : "";
  };
  const names = list => list.map(c => displayName(c, LANG) || c.id).join(", ");
  const lines = [
    diff.added.length ? t("importAdded", { n: diff.added.length }) + dates(diff.added) : null,
    diff.replaced.length ? t("importReplaced", { n: diff.replaced.length }) + dates(diff.replaced) : null,
    diff.removed.length ? t("importRemoved", { n: diff.removed.length }) + dates(diff.removed) : null,
    diff.catsAdded.length ? t("importCatsAdded", { names: names(diff.catsAdded) }) : null,
    diff.catsChanged.length ? t("importCatsChanged", { names: names(diff.catsChanged) }) : null,
    diff.catsRemoved.length ? t("importCatsRemoved", { names: names(diff.catsRemoved) }) : null
  ].filter(Boolean);
  const apply = () => {
    state.importCandidate = null;
    state.message = T.importDone;
    state.undo = []; // the edits before it applied to another file
    if (merge) {
      const chunks = mergeChanges(diff);
      chunks.slice(0, -1).forEach(c => state.pending.push(c));
      if (chunks.length) commit(chunks[chunks.length - 1], false); else render();
    } else {
      commit(change.replaceAll(candidate.doc), false);
    }
  };
  return [
    h("p", { text: t("importPreview", { cats: t("catsCount", { n: s.cats }), days: t("daysCount", { n: s.days }), slots: t("slotsAnswered", { n: s.slots }), range }) }),
    mode,
    h("ul", { class: "changes" }, (lines.length ? lines : [T.importNothing]).map(text => h("li", { text }))),
    h("p", { class: "muted", text: T.importBackup + (state.backupsFolder ? " " + t("backupsFolder", { folder: state.backupsFolder }) : "") }),
    h("button", { class: merge ? "btn primary" : "btn primary danger", type: "button", text: merge ? T.importMergeApply : T.importApply, disabled: lines.length === 0, onclick: apply })
  ];
}

function backupsCard() {
  if (state.backups === null) {
    state.backups = [];
    fetchBackups().then(list => { state.backups = list; render(); }).catch(e => showBanner(t("loadFailed", { why: e.message })));
  }
  const when = b => { const d = new Date(b.taken); return Number.isNaN(d.getTime()) ? b.taken : longDateTime.format(d); };
  const summary = b => Number.isInteger(b.answers) ? t("backupSummary", { answers: t("halfHoursCount", { n: b.answers }), days: t("daysCount", { n: b.days }) }) : T.backupUnknown;
  const aside = { "autre-compte": T.asideOtherAccount, "conflit-compte": T.asideConflictAccount, "conflit-machine": T.asideConflictMachine };
  // Restore replaces the data with the copy; merge adds its answers, the data's own winning.
  const act = (b, merge, label, confirmKey, doneKey) => h("button", { class: "btn", type: "button", text: label, "aria-label": label + " — " + when(b),
    onclick: async () => {
      if (!confirm(t(confirmKey, { date: when(b), summary: summary(b) }))) return;
      try {
        await restoreBackup(b.name, merge);
        state.restored = t(doneKey, { date: when(b) });
        hideBanner();
      } catch (e) {
        showBanner(t("saveRefused", { why: e.message }), false);
      }
      state.backups = null;
      state.version = null;
      state.base = await fetchDocument().catch(() => state.base);
      render();
    } });
  const rows = state.backups.map(b => h("tr", {},
    h("td", { text: when(b) }),
    h("td", {}, summary(b), b.aside ? h("span", { class: "muted", text: " · " + (aside[b.aside] || T.asideOther) }) : null),
    h("td", { class: "num" },
      b.aside ? [act(b, true, T.merge, "confirmMerge", "mergeDone"), " "] : null,
      act(b, false, T.restore, "confirmRestore", "restoreDone"))));
  return h("section", { class: "card" }, h("h2", { text: T.backupsTitle }), h("p", { class: "muted", text: T.backupsHint }),
    state.backupsFolder ? h("p", { class: "muted folder", text: t("backupsFolder", { folder: state.backupsFolder }) }) : null,
    state.restored ? h("p", { role: "status", text: state.restored }) : null,
    state.backups.length === 0 ? h("p", { class: "muted", text: T.backupsNone })
      : h("table", { class: "backups" },
          h("thead", {}, h("tr", {}, h("th", { text: T.backupTaken }), h("th", { text: T.backupHolds }), h("th"))),
          h("tbody", {}, rows)));
}

