/*
 * Drives the account menu item. gererCompte brings an account window that is already open to the
 * front, signs out when there is a valid session, or else opens a non-modal AccountDialog. The
 * dialog's answer starts either a password sign-in or the Google flow. The password sign-in
 * reports back through a callback to signInFinished, which shows a failure alert or the success
 * mark, then refreshes the account menu. Separately, CompteSync's accountSwitchAsked signal opens
 * one question whose choice goes back to answerAccountSwitch. QPointer members track each window,
 * so one that has closed and deleted itself reads as null.
 */
#include "menu/AccountFlow.h"

#include "menu/AccountDialog.h"
#include "menu/TrayController.h"
#include "platform/Language.h"
#include "sync/CompteSync.h"

#include <QMessageBox>
#include <QPushButton>

AccountFlow::AccountFlow(CompteSync &accountSync, TrayController &tray, QObject *parent)
    : QObject(parent), m_accountSync(accountSync), m_tray(tray)
{
    // Asked whenever an exchange finds it: after a sign-in, a Google one, or a restart.
    connect(&m_accountSync, &CompteSync::accountSwitchAsked, this, &AccountFlow::askAccountSwitch);
}

AccountFlow::~AccountFlow()
{
    // These windows have no parent, so any still open are deleted here; a QPointer is null for one
    // already closed, and deleting null does nothing.
    delete m_accountDialog.data();
    delete m_switchQuestion.data();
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
    // A session that needs reconnection falls through to the dialog instead of being signed out.
    if (m_accountSync.session() && !m_accountSync.reconnexionRequise()) {
        m_accountSync.deconnecter();
        m_tray.construireMenu();
        return;
    }
    // Not modal: the half-hour panel still comes while the dialog is open.
    m_accountDialog = new AccountDialog(estFrancais());
    m_accountDialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is captured as its own QPointer copy, so the lambda reads the fields of the
    // dialog that emitted finished.
    connect(m_accountDialog, &QDialog::finished, this, [this, dialog = m_accountDialog](int answer) {
        if (answer == AccountDialog::LogIn) {
            m_accountSync.connecter(dialog->email(), dialog->password(),
                               [self = QPointer<AccountFlow>(this)](const std::optional<QString> &error) {
                                   if (self)
                                       self->signInFinished(error);
                               });
        } else if (answer == AccountDialog::Google) {
            // Cancel, or closing the window, does nothing further.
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
        // Kept so that gererCompte raises this alert instead of opening a new dialog while it is
        // shown.
        m_failureAlert = alert;
        alert->show();
    } else {
        m_tray.showSuccessMark();
        // The periodic pull starts only after a successful password sign-in on this path.
        m_accountSync.demarrerVeille();
    }
    // Refreshed whatever the outcome, so the account item's title follows the new state.
    m_tray.majMenuCompte();
}

void AccountFlow::askAccountSwitch(const QString &signedIn)
{
    // One question at a time; a repeated signal only raises the existing one.
    if (m_switchQuestion) {
        m_switchQuestion->raise();
        return;
    }
    // A Google account may come without an e-mail.
    const QString email = signedIn.isEmpty() ? L(QStringLiteral("ce compte"), QStringLiteral("this account")) : signedIn;
    auto *question = new QMessageBox(QMessageBox::Question, QStringLiteral("Quira"),
                                     L(QStringLiteral("Ce fichier de données appartient à un autre compte."),
                                       QStringLiteral("This data file belongs to another account.")));
    question->setInformativeText(L(QStringLiteral("Ses réponses ne vont au compte connecté que si vous le demandez. "
                                                  "Gardées de côté, elles restent dans les sauvegardes."),
                                   QStringLiteral("Its answers go to the account signed in only if you say so. "
                                                  "Kept aside, they stay in the backups.")));
    QPushButton *add = question->addButton(L(QStringLiteral("Ajouter les réponses de cette machine à %1"),
                                             QStringLiteral("Add this machine's answers to %1"))
                                               .arg(email),
                                           QMessageBox::AcceptRole);
    question->addButton(L(QStringLiteral("Les garder de côté"), QStringLiteral("Keep them aside")), QMessageBox::RejectRole);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowFlag(Qt::WindowStaysOnTopHint);
    question->setObjectName(QStringLiteral("accountSwitchQuestion"));
    // Left unanswered, it comes back at the next sign-in or start.
    connect(question, &QMessageBox::buttonClicked, this, [this, add](QAbstractButton *clicked) {
        m_accountSync.answerAccountSwitch(clicked == add ? AccountSwitch::Choice::AddAnswers : AccountSwitch::Choice::KeepAside);
    });
    m_switchQuestion = question;
    question->show();
}
