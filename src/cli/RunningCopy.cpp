/*
 * Reaches the running copy from the command line. runs() probes the single-instance lock file.
 * answer() posts a JSON body to the local server's /answer endpoint and blocks in a local event
 * loop until the reply finishes. It maps HTTP 200 to Answered and 409 to OtherFile; any other
 * status, including no reply at all, becomes Failed with a message.
 */
#include "cli/RunningCopy.h"

#include "platform/SingleInstance.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

bool RunningCopy::runs()
{
    // Taken for an instant and given back at once: the lock of a process
    // that died is taken over, one that is held fails.
    QLockFile probe(SingleInstance().lockFilePath());
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    // Only a lock held by someone else counts as running; any other error, such as a permission
    // error, is treated as no copy running.
    return probe.error() == QLockFile::LockFailedError;
}

RunningCopy::Result RunningCopy::answer(quint16 port, const QJsonObject &request, int timeoutMs)
{
    QNetworkAccessManager network;
    QNetworkRequest post(QUrl(QStringLiteral("http://127.0.0.1:%1/answer").arg(port)));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    post.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = network.post(post, QJsonDocument(request).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks until the reply finishes; the transfer timeout set above ends an exchange with a
    // silent server.
    loop.exec();
    // deleteLater takes effect only once an event loop runs again, so the reply can still be read
    // below.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    if (status == 200)
        return {Outcome::Answered, {}};
    if (status == 409)
        return {Outcome::OtherFile, {}};
    // Status 0 means no HTTP reply arrived at all (refused, timed out), so the network error text
    // is reported instead of a status.
    if (status == 0)
        return {Outcome::Failed, QStringLiteral("Quira runs but its local server on port %1 does not answer (%2)")
                                     .arg(port).arg(reply->errorString())};
    const QString why = body.value(QStringLiteral("error")).toString();
    return {Outcome::Failed, QStringLiteral("the running Quira refused the answer (%1%2)")
                                 .arg(status).arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why)};
}
