#pragma once

#include "TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The shared table of change lists (tests/rules/change-lists.json) as the
// rows of a data function: the document before, the list, and the document
// after or the error. Every engine that applies change lists runs it.
inline void addChangeListRows(const QString &tablePath)
{
    QTest::addColumn<QJsonObject>("before");
    QTest::addColumn<QJsonValue>("changes");
    QTest::addColumn<QJsonObject>("after");
    QTest::addColumn<QString>("error");
    const QJsonArray cases = QJsonDocument::fromJson(readFile(tablePath))["cases"].toArray();
    QVERIFY(!cases.isEmpty());
    for (const QJsonValue &c : cases)
        QTest::newRow(qPrintable(c["case"].toString())) << c["before"].toObject() << c["changes"] << c["after"].toObject()
                                                         << c["error"].toString();
}
