/*
 * Builds the sign-in dialog: a bold title, a wrapped explanation, and e-mail and password fields
 * placed by hand inside a fixed 280×62 widget. Below them are three buttons, each closing the
 * dialog through done() with its own Answer value. Callers read email() and password() once the
 * dialog has finished. email() removes only the blanks around the text.
 */
#include "menu/AccountDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

AccountDialog::AccountDialog(bool french, QWidget *parent)
    : QDialog(parent)
{
    // Language comes from the constructor's flag, not from a global setting, so each dialog keeps
    // the language it was built with.
    const auto L = [french](const QString &fr, const QString &en) { return french ? fr : en; };
    setWindowTitle(QStringLiteral("Quira"));
    setWindowFlag(Qt::WindowStaysOnTopHint);

    auto *message = new QLabel(L(QStringLiteral("Connecter mon compte Quira"), QStringLiteral("Connect my Quira account")));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto *informative = new QLabel(L(
        QStringLiteral("Utilise l'email et le mot de passe de ton compte %1, ou continue avec Google. Tes bilans se synchroniseront pour ton tableau de bord en ligne.").arg(siteName),
        QStringLiteral("Use your %1 account email and password, or continue with Google. Your reports will sync to your online dashboard.").arg(siteName)));
    informative->setWordWrap(true);

    // The fields stand in a 280 × 62 area: e-mail above, password below.
    auto *fields = new QWidget;
    fields->setFixedSize(280, 62);
    m_email = new QLineEdit(fields);
    // The e-mail field's y is 62 − 34 − 24 = 4 and the password's is 62 − 0 − 24 = 38; both are 24
    // high, leaving 10 pixels between them.
    m_email->setGeometry(0, 62 - 34 - 24, 280, 24);
    m_email->setPlaceholderText(L(QStringLiteral("ton@exemple.fr"), QStringLiteral("you@example.com")));
    m_password = new QLineEdit(fields);
    m_password->setGeometry(0, 62 - 0 - 24, 280, 24);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(L(QStringLiteral("mot de passe"), QStringLiteral("password")));

    // In the order given, the first being the default (Return).
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    // Answer values start at 1000, so done(answer) never matches QDialog's Rejected (0) or
    // Accepted (1).
    const std::pair<Answer, QString> answers[] = {
        {LogIn, L(QStringLiteral("Se connecter"), QStringLiteral("Log in"))},
        {Google, L(QStringLiteral("Continuer avec Google"), QStringLiteral("Continue with Google"))},
        {Cancel, L(QStringLiteral("Annuler"), QStringLiteral("Cancel"))},
    };
    for (const auto &[answer, title] : answers) {
        auto *button = new QPushButton(title);
        buttons->addWidget(button);
        // The buttons get the names answer1000, answer1001 and answer1002, so they can be found by
        // name.
        button->setObjectName(QStringLiteral("answer%1").arg(int(answer)));
        // Only Log in is default and auto-default, so Return triggers it whichever field has
        // focus.
        button->setDefault(answer == LogIn);
        button->setAutoDefault(answer == LogIn);
        connect(button, &QPushButton::clicked, this, [this, answer = answer] { done(answer); });
    }

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(informative);
    layout->addWidget(fields, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    setFixedWidth(420);
    m_email->setFocus();
}

QString AccountDialog::trimmedEmail(const QString &typed)
{
    qsizetype begin = 0, end = typed.size();
    // A no-break space pasted from a web page is as blank as a typed one.
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    while (begin < end && blank(typed[begin]))
        ++begin;
    while (end > begin && blank(typed[end - 1]))
        --end;
    return typed.mid(begin, end - begin);
}

QString AccountDialog::email() const
{
    // Trimmed on every call from the field's current text.
    return trimmedEmail(m_email->text());
}

QString AccountDialog::password() const
{
    return m_password->text();
}
