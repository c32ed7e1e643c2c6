#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A tiny HTTP/1.1 server on 127.0.0.1 for the tests: one response per path,
// a count of the requests per path, and paths whose answer is held back
// until liberer().
class ServeurTest : public QObject
{
    Q_OBJECT

public:
    ServeurTest();
    QString adresse() const;  // http://127.0.0.1:<port>

    void repondre(const QString &chemin, const QByteArray &corps, int statut = 200);
    void retenir(const QString &chemin) { m_retenus << chemin; }
    void liberer();
    int requetes(const QString &chemin) const { return m_compte.value(chemin); }

private:
    void lire(QTcpSocket *socket);
    void envoyer(QTcpSocket *socket, const QString &chemin);

    QTcpServer m_serveur;
    QHash<QString, QPair<int, QByteArray>> m_reponses;
    QHash<QString, int> m_compte;
    QStringList m_retenus;
    QList<QPair<QPointer<QTcpSocket>, QString>> m_enAttente;
};
