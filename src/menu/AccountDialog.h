#pragma once

#include <QDialog>

class QLineEdit;

// The sign-in dialog of the account item: e-mail, password, and three
// buttons, "log in" being the default.
class AccountDialog : public QDialog
{
    Q_OBJECT

public:
    enum Answer { LogIn = 1000, Google, Cancel };

    // The maker's site, named in the dialog's text.
    static inline const QString siteName = QStringLiteral("quira.app");

    explicit AccountDialog(bool french, QWidget *parent = nullptr);

    // The e-mail without the spaces and tabs around it; the password as typed.
    QString email() const;
    QString password() const;

    QLineEdit *emailField() const { return m_email; }
    QLineEdit *passwordField() const { return m_password; }

    // Every Unicode space separator and the tab are trimmed from an e-mail,
    // not line breaks.
    static QString trimmedEmail(const QString &typed);

private:
    QLineEdit *m_email;
    QLineEdit *m_password;
};
