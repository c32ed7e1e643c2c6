/*
 * Serves fixed HTTP replies on a free localhost port. Each accepted socket keeps appending its
 * bytes in the "tampon" property until the blank line that ends the request head arrives. The path
 * is then counted in m_compte and answered with the reply set by repondre(), or a 404 "absent"
 * when none is set. Paths passed to retenir() are parked in m_enAttente until liberer() answers
 * them. Every reply closes the connection, so each socket carries one request.
 */
#include "ServeurTest.h"

ServeurTest::ServeurTest()
{
    // Port 0 lets the system pick a free port, which adresse() reads back.
    m_serveur.listen(QHostAddress::LocalHost, 0);
    connect(&m_serveur, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_serveur.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { lire(socket); });
        }
    });
}

QString ServeurTest::adresse() const
{
    return QString("http://127.0.0.1:%1").arg(m_serveur.serverPort());
}

void ServeurTest::repondre(const QString &chemin, const QByteArray &corps, int statut)
{
    m_reponses[chemin] = {statut, corps};
}

void ServeurTest::lire(QTcpSocket *socket)
{
    const QByteArray tampon = socket->property("tampon").toByteArray() + socket->readAll();
    socket->setProperty("tampon", tampon);
    // The "lu" flag makes later reads on the same socket do nothing once its request has been
    // handled.
    if (!tampon.contains("\r\n\r\n") || socket->property("lu").toBool())
        return;
    socket->setProperty("lu", true);
    // The path is the second space-separated word of the request line. For example, "GET
    // /version.json HTTP/1.1" gives "/version.json".
    const QString chemin = QString::fromUtf8(tampon.left(tampon.indexOf("\r\n")).split(' ').value(1));
    ++m_compte[chemin];
    if (m_retenus.contains(chemin))
        m_enAttente.append({socket, chemin});
    else
        envoyer(socket, chemin);
}

void ServeurTest::envoyer(QTcpSocket *socket, const QString &chemin)
{
    const auto reponse = m_reponses.value(chemin, {404, "absent"});
    QByteArray tete = "HTTP/1.1 " + QByteArray::number(reponse.first) + " X\r\nContent-Length: "
        + QByteArray::number(reponse.second.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(tete + reponse.second);
    socket->disconnectFromHost();
}

void ServeurTest::liberer()
{
    m_retenus.clear();
    // Answering works from a copy that has already been cleared. A socket closed meanwhile has a
    // null QPointer and is skipped.
    const auto enAttente = m_enAttente;
    m_enAttente.clear();
    for (const auto &[socket, chemin] : enAttente) {
        if (socket)
            envoyer(socket, chemin);
    }
}
