/*
 * Hands each accepted descriptor on unwrapped, as an int.
 */
#include "server/ConnectionListener.h"

void ConnectionListener::incomingConnection(qintptr descriptor)
{
    Q_EMIT accepted(int(descriptor));
}
