// The account on the site: signing in with e-mail and password, or with
// Google through the backend's authorize endpoint and a PKCE code; the
// session kept in this browser and refreshed before it expires; signing out.
// Every refresh returns a new refresh token and spends the old one, so two
// tabs must never refresh with the same one: the refresh runs under a lock
// shared by the site's tabs and rereads the session inside it.

const SESSION_KEY = "quira-session";
const VERIFIER_KEY = "quira-pkce-verifier";
// A token this close to its end is refreshed before use.
const EARLY_SECONDS = 60;

export const backend = { url: "", key: "" };
export function configureBackend(url, key) { backend.url = url.replace(/\/+$/, ""); backend.key = key; }

// What the backend's auth said, in its own words.
export function authMessage(answer, status) {
  const said = [answer?.msg, answer?.error_description, answer?.message, answer?.error].find(m => typeof m === "string" && m !== "");
  return said || `HTTP ${status}`;
}

async function authPost(path, body, token) {
  const headers = { apikey: backend.key, "Content-Type": "application/json" };
  if (token) headers.Authorization = "Bearer " + token;
  let response;
  try {
    response = await fetch(backend.url + "/auth/v1/" + path, { method: "POST", headers, body: JSON.stringify(body) });
  } catch { throw new Error(t("network")); }
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) throw Object.assign(new Error(authMessage(answer, response.status)), { status: response.status });
  return answer;
}

function storedSession() {
  try {
    const s = JSON.parse(localStorage.getItem(SESSION_KEY) || "null");
    return s && typeof s.access_token === "string" && typeof s.refresh_token === "string" ? s : null;
  } catch { return null; }
}
// A session answer of the backend, kept; a refresh that returns no new
// refresh token keeps the one it used.
function keepSession(answer, previous) {
  if (typeof answer.access_token !== "string") throw new Error(authMessage(answer, 200));
  const now = Math.floor(Date.now() / 1000);
  const session = {
    access_token: answer.access_token,
    refresh_token: typeof answer.refresh_token === "string" ? answer.refresh_token : previous?.refresh_token,
    expires_at: typeof answer.expires_at === "number" ? answer.expires_at : now + (typeof answer.expires_in === "number" ? answer.expires_in : 3600),
    user: { id: answer.user?.id ?? previous?.user?.id, email: answer.user?.email ?? previous?.user?.email ?? "" }
  };
  localStorage.setItem(SESSION_KEY, JSON.stringify(session));
  return session;
}

export function signedInUser() { return storedSession()?.user ?? null; }

export async function signInWithPassword(email, password) {
  return keepSession(await authPost("token?grant_type=password", { email, password })).user;
}

const base64url = bytes => btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
export async function pkceChallenge(verifier) {
  return base64url(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier))));
}
// The address that starts a Google sign-in returning to `returnTo`; the
// verifier stays in this tab until the return.
export async function googleSignInAddress(returnTo) {
  const verifier = base64url(crypto.getRandomValues(new Uint8Array(32)));
  sessionStorage.setItem(VERIFIER_KEY, verifier);
  const query = new URLSearchParams({ provider: "google", redirect_to: returnTo, code_challenge: await pkceChallenge(verifier), code_challenge_method: "s256" });
  return `${backend.url}/auth/v1/authorize?${query}`;
}
// The return of a Google sign-in: its code, exchanged with this tab's verifier once.
export async function finishGoogleSignIn(code) {
  const verifier = sessionStorage.getItem(VERIFIER_KEY);
  sessionStorage.removeItem(VERIFIER_KEY);
  if (!verifier) throw new Error(t("signInAgain"));
  return keepSession(await authPost("token?grant_type=pkce", { auth_code: code, code_verifier: verifier })).user;
}

async function refreshed(stale) {
  const run = async () => {
    const now = storedSession();
    // Another tab refreshed meanwhile: its session is the one to use.
    if (now && now.refresh_token !== stale.refresh_token) return now;
    try {
      return keepSession(await authPost("token?grant_type=refresh_token", { refresh_token: stale.refresh_token }), stale);
    } catch (e) {
      // A refused refresh token never works again: the user signs in anew.
      if (e.status === 400 || e.status === 401) localStorage.removeItem(SESSION_KEY);
      throw e;
    }
  };
  const locks = globalThis.navigator?.locks;
  return locks ? locks.request(SESSION_KEY, run) : run();
}
// A valid access token, refreshed first when it is about to end; `force`
// refreshes one the backend refused.
export async function accessToken(force = false) {
  const session = storedSession();
  if (!session) throw Object.assign(new Error(t("signInAgain")), { signedOut: true });
  if (!force && session.expires_at - EARLY_SECONDS > Date.now() / 1000) return session.access_token;
  return (await refreshed(session)).access_token;
}

export async function signOut() {
  const session = storedSession();
  localStorage.removeItem(SESSION_KEY);
  if (session) await authPost("logout?scope=local", {}, session.access_token).catch(() => {});
}
