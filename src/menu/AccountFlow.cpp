#include "menu/AccountFlow.h"

#include "menu/AccountDialog.h"
#include "menu/TrayController.h"
#include "platform/Language.h"
#include "sync/CompteSync.h"

#include <QMessageBox>

AccountFlow::AccountFlow(CompteSync &accountSync, TrayController &tray, QObject *parent)
    : QObject(parent), m_accountSync(accountSync), m_tray(tray)
{
}

AccountFlow::~AccountFlow()
{
    delete m_accountDialog.data();
}

void AccountFlow::gererCompte()
{
    // One account window at a time: the dialog, or the alert of a failed sign-in.
    if (QWidget *open = m_accountDialog ? static_cast<QWidget *>(m_accountDialog) : m_failureAlert.data()) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    if (m_accountSync.session() && !m_accountSync.reconnexionRequise()) {
        m_accountSync.deconnecter();
        m_tray.construireMenu();
        return;
    }
    // Not modal: the half-hour panel still comes while the dialog is open.
    m_accountDialog = new AccountDialog(estFrancais());
    m_accountDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_accountDialog, &QDialog::finished, this, [this, dialog = m_accountDialog](int answer) {
        if (answer == AccountDialog::LogIn) {
            m_accountSync.connecter(dialog->email(), dialog->password(),
                               [self = QPointer<AccountFlow>(this)](const std::optional<QString> &error) {
                                   if (self)
                                       self->signInFinished(error);
                               });
        } else if (answer == AccountDialog::Google) {
            m_accountSync.ouvrirConnexionGoogle();
        }
    });
    m_accountDialog->show();
    m_accountDialog->raise();
    m_accountDialog->activateWindow();
}

void AccountFlow::signInFinished(const std::optional<QString> &error)
{
    if (error) {
        auto *alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quira"),
                                      L(QStringLiteral("Connexion impossible"), QStringLiteral("Couldn't log in")));
        alert->setInformativeText(*error);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowFlag(Qt::WindowStaysOnTopHint);
        alert->setObjectName(QStringLiteral("connexionImpossible"));
        m_failureAlert = alert;
        alert->show();
    } else {
        m_tray.showSuccessMark();
        m_accountSync.demarrerVeille();
    }
    m_tray.majMenuCompte();
}
