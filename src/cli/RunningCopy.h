#pragma once

#include <QJsonObject>
#include <QString>

// The copy of Quira that runs for this user, as the command line reaches it:
// the single-instance lock says whether one runs, its local server takes
// the answer (POST /answer), so that its panel, its tray and its account
// sync follow.
class RunningCopy
{
public:
    // Whether a live process holds the lock.
    static bool runs();

    enum class Outcome {
        Answered,   // the running copy stored it
        OtherFile,  // it keeps another data file: the asker writes its own
        Failed,     // it did not answer, or refused: `error` says why
    };
    struct Result {
        Outcome outcome;
        QString error;
    };
    // Sends the body of POST /answer to the local server on `port`.
    static Result answer(quint16 port, const QJsonObject &request, int timeoutMs = 5000);
};
