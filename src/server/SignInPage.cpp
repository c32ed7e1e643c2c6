/*
 * Builds the page the browser lands on after a Google sign-in. `html` picks the French or English
 * texts and fills them into markers in a fixed template. `scriptString` escapes each text that
 * lands inside a single-quoted script string. The page's script sends the query's `code` to
 * `/auth/google/jeton` and shows success or failure from that request's status; with no code, it
 * shows the query's or the fragment's error description.
 */
#include "server/SignInPage.h"

namespace SignInPage {

QString scriptString(const QString &text)
{
    // The order matters: backslashes are doubled before quotes are escaped, because doubling
    // afterwards would turn `\'` into `\\'`, which ends the string. For example, `l'aide` becomes
    // `l\'aide`.
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    escaped.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    return escaped;
}

QByteArray html(bool french)
{
    // The literals carry non-ASCII characters ("…", accented letters), so they are decoded as
    // UTF-8.
    const auto pick = [french](const char *fr, const char *en) { return QString::fromUtf8(french ? fr : en); };
    const QString waiting = pick("Connexion en cours…", "Signing you in…");
    const QString successTitle = pick("Compte connecté", "Account connected");
    const QString successHint = pick("Tu peux fermer cet onglet et retourner à Quira.",
                                     "You can close this tab and go back to Quira.");
    const QString failureTitle = pick("Connexion impossible", "Couldn't log in");
    const QString failureHint = pick("Réessaie depuis le menu Quira de la barre de menus.",
                                     "Try again from the Quira menu bar icon.");

    QString page = QStringLiteral(
        "<!DOCTYPE html>\n"
        "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Quira</title>\n<style>\n"
        "body{font-family:-apple-system,'Helvetica Neue',sans-serif;display:flex;align-items:center;"
        "justify-content:center;height:100vh;margin:0;background:#0b0e15;color:#f4f7fc;text-align:center}\n"
        ".demi{width:34px;height:34px;border-radius:50%;border:5px solid #4a9bf0;position:relative;"
        "overflow:hidden;margin:0 auto 18px}\n"
        ".demi::after{content:'';position:absolute;top:0;right:0;width:50%;height:100%;background:#4a9bf0}\n"
        "h1{font-size:26px;margin:0 0 8px}\n"
        "p{color:#aeb7c6;margin:0;font-size:15px}\n"
        "</style>\n</head>\n<body>\n"
        "<div><div class=\"demi\"></div><h1 id=\"t\">@WAITING@</h1><p id=\"s\"></p></div>\n"
        "<script>\n"
        "var query = new URLSearchParams(location.search);\n"
        "var fragment = new URLSearchParams(location.hash.substring(1));\n"
        "var code = query.get('code');\n"
        "var title = document.getElementById('t'), hint = document.getElementById('s');\n"
        "function echec(message) {\n"
        "  title.textContent = '@FAILURE_TITLE@';\n"
        "  hint.textContent = message ? message : '@FAILURE_HINT@';\n"
        "}\n"
        "if (code) {\n"
        "  fetch('/auth/google/jeton?code=' + encodeURIComponent(code))\n"
        "    .then(function (response) {\n"
        "      if (!response.ok) { echec(); return; }\n"
        "      title.textContent = '\u2713 ' + '@SUCCESS_TITLE@';\n"
        "      hint.textContent = '@SUCCESS_HINT@';\n"
        "      history.replaceState(null, '', location.pathname);\n"
        "    })\n"
        "    .catch(function () { echec(); });\n"
        "} else {\n"
        "  echec(query.get('error_description') || fragment.get('error_description'));\n"
        "}\n"
        "</script>\n</body>\n</html>\n");
    // The script strings first: the waiting text may not bring in a marker.
    page.replace(QLatin1String("@FAILURE_TITLE@"), scriptString(failureTitle));
    page.replace(QLatin1String("@FAILURE_HINT@"), scriptString(failureHint));
    page.replace(QLatin1String("@SUCCESS_TITLE@"), scriptString(successTitle));
    page.replace(QLatin1String("@SUCCESS_HINT@"), scriptString(successHint));
    // The waiting text sits in the h1's HTML, not in the script, so it takes HTML escaping instead
    // of `scriptString`.
    page.replace(QLatin1String("@WAITING@"), waiting.toHtmlEscaped());
    // UTF-8 bytes, matching the page's `meta charset`.
    return page.toUtf8();
}

}
