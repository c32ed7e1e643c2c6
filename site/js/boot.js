// Off it goes once someone is signed in; a phone opens on the half hours
// still to answer.
if (!location.hash && matchMedia("(max-width: 600px)").matches)
  history.replaceState(null, "", location.pathname + location.search + "#answer/" + countingToday());
signedIn().then(() => { readHash(); render(); load(); });
