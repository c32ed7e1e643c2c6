#pragma once

#include "menu/AccountDialog.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class CompteSync;
class TrayController;
class QWidget;

// The account item's answer: signing out at once, or the sign-in dialog,
// then what a finished sign-in shows (the alert of a failure, or the success
// mark and the periodic pull); and, when the data file belongs to another
// account, the question of what becomes of its answers.
class AccountFlow : public QObject
{
    Q_OBJECT

public:
    AccountFlow(CompteSync &accountSync, TrayController &tray, QObject *parent = nullptr);
    ~AccountFlow() override;

    // Signs out at once, or opens the sign-in dialog (never two of them).
    void gererCompte();

    // The sign-in dialog while it is open.
    AccountDialog *accountDialog() const { return m_accountDialog; }

private:
    void signInFinished(const std::optional<QString> &error);
    void askAccountSwitch(const QString &signedIn);

    CompteSync &m_accountSync;
    TrayController &m_tray;
    QPointer<AccountDialog> m_accountDialog;
    QPointer<QWidget> m_failureAlert; // "Connexion impossible", while shown
    QPointer<QWidget> m_switchQuestion; // another account's file, while asked
};
