/*
 * Picks the exchange step from the file's last account, the signed-in account and the user's
 * answer.
 */
#include "sync/AccountSwitch.h"

namespace AccountSwitch {

Step step(const std::optional<QString> &agreedWith, const QString &signedIn, std::optional<Choice> choice)
{
    // A file that never agreed with any account is exchanged as this account's.
    if (!agreedWith || *agreedWith == signedIn)
        return Step::Exchange;
    if (!choice)
        return Step::Ask;
    return *choice == Choice::AddAnswers ? Step::Merge : Step::SetAside;
}

}
