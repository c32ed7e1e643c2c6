#pragma once

#include <QString>
#include <optional>

// What the exchange does with a data file that last agreed with another
// account than the one signed in. Another account's answers never go up
// without the user's word: until the user answers, nothing is exchanged.
namespace AccountSwitch {

enum class Choice {
    AddAnswers, // this machine's answers join the signed-in account, as a first exchange merges
    KeepAside,  // the file goes into the backups and the account's copy takes its place
};

enum class Step {
    Exchange, // the file is this account's, or has agreed with none yet
    Ask,      // another account's file, no answer yet: nothing moves
    Merge,    // forget the other account's agreed copy, then exchange as the first time
    SetAside, // keep the file aside, take the account's copy, then exchange
};

// `agreedWith`: the account the file last agreed with, if any; `choice`: the
// user's answer for `signedIn`, if given.
Step step(const std::optional<QString> &agreedWith, const QString &signedIn, std::optional<Choice> choice);

}
