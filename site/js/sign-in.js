// Before the dashboard: the account. A return from Google brings its code
// (or the backend's refusal) in the address; without a session the page
// shows the sign-in form; signed in, the header names the account and
// offers to sign out.
for (const lang of Object.keys(SITE_TEXTS)) Object.assign(TEXTS[lang], SITE_TEXTS[lang]);

const meta = name => document.querySelector(`meta[name="${name}"]`)?.content ?? "";
configureBackend(meta("quira-backend"), meta("quira-key"));

const VIEW_KEY = "quira-view-before-google";

// The address to come back to: this page, its language and view, no code.
function returnAddress() {
  const kept = new URLSearchParams();
  if (params.has("lang")) kept.set("lang", params.get("lang"));
  return location.origin + location.pathname + (kept.size ? "?" + kept : "");
}

function signInForm(message) {
  return new Promise(resolve => {
    const email = h("input", { id: "email", type: "email", autocomplete: "username", required: true });
    const password = h("input", { id: "password", type: "password", autocomplete: "current-password", required: true });
    const said = h("p", { class: "banner-text", role: "alert", text: message });
    const form = h("form", { class: "sign-in", onsubmit: async e => {
      e.preventDefault();
      said.textContent = "";
      try { await signInWithPassword(email.value.trim(), password.value); resolve(); }
      catch (error) { said.textContent = t("signInFailed", { why: error.message }); }
    } },
      h("h1", { text: T.signInTitle }),
      h("p", { class: "muted", text: T.signInHint }),
      h("label", { for: "email", text: T.email }), email,
      h("label", { for: "password", text: T.password }), password,
      said,
      h("div", { class: "actions" },
        h("button", { class: "btn primary", type: "submit", text: T.logIn }),
        h("button", { class: "btn", type: "button", text: T.google, onclick: async () => {
          // The backend returns to the page alone: the view waits here.
          sessionStorage.setItem(VIEW_KEY, location.hash);
          location.assign(await googleSignInAddress(returnAddress()));
        } })));
    document.getElementById("view").replaceChildren(form);
    email.focus();
  });
}

function accountBar() {
  const user = signedInUser();
  const bar = h("span", { class: "account muted" }, t("signedInAs", { email: user.email || user.id }), " ",
    h("button", { class: "btn", type: "button", text: T.signOut, onclick: async () => { await signOut(); location.replace(returnAddress()); } }));
  document.querySelector("header.top").append(bar);
}

// Resolves once someone is signed in.
async function signedIn() {
  // A refused sign-in comes back with its reason in the query or the fragment.
  const fragment = new URLSearchParams(location.hash.slice(1));
  let message = params.get("error_description") || fragment.get("error_description") || "";
  const code = params.get("code");
  if (code || message) history.replaceState(null, "", returnAddress() + (fragment.has("error") ? "" : location.hash));
  if (code) {
    try { await finishGoogleSignIn(code); } catch (error) { message = error.message; }
    history.replaceState(null, "", returnAddress() + (sessionStorage.getItem(VIEW_KEY) || ""));
    sessionStorage.removeItem(VIEW_KEY);
  }
  if (!signedInUser()) await signInForm(message && t("signInFailed", { why: message }));
  accountBar();
}
