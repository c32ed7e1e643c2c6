// The online dashboard's own texts, beside the dashboard's.
export const SITE_TEXTS = {
  fr: {
    signInTitle: "Connecter mon compte Quira",
    signInHint: "Utilise l’email et le mot de passe de ton compte Quira, ou continue avec Google. Tu retrouves ici les bilans de toutes tes machines.",
    email: "Email", password: "Mot de passe", logIn: "Se connecter", google: "Continuer avec Google",
    signInFailed: "Connexion impossible : {why}", signOut: "Se déconnecter", signedInAs: "Connecté : {email}",
    signInAgain: "Ta session a pris fin : reconnecte-toi.",
    busy: "Ton compte change sans cesse en ce moment : réessaie dans un instant.",
    backupsOnDesktop: "Les sauvegardes sont gardées par Quira sur ton ordinateur : ouvre son tableau de bord là-bas."
  },
  en: {
    signInTitle: "Connect my Quira account",
    signInHint: "Use your Quira account email and password, or continue with Google. Here you find the reports of all your machines.",
    email: "Email", password: "Password", logIn: "Log in", google: "Continue with Google",
    signInFailed: "Couldn’t log in: {why}", signOut: "Sign out", signedInAs: "Signed in: {email}",
    signInAgain: "Your session has ended: log in again.",
    busy: "Your account keeps changing right now: try again in a moment.",
    backupsOnDesktop: "Backups are kept by Quira on your computer: open its dashboard there."
  }
};
