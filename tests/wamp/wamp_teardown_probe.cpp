// Test helper: ends its application object while the last reference to a hub session client sits
// in an operation still queued on the main queue, as at the end of the program. The client's
// socket is open: a listener takes the connection and never answers the TLS handshake.
// Exit status 0 = the teardown finished; 2 = bad arguments; 3 = no listener; 4 = no connection.
#include "wamp/WampClient.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <memory>

using namespace tessura::wamp;

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string address = argv[1];
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    QTcpServer silent;
    if (!silent.listen(QHostAddress(QString::fromStdString(address)), 8443)) return 3;

    WampClientPtr client = makeWampClient(hubSessionUrl(address), defaultSubprotocols(), "ZVR", {});
    client->connect();
    for (int i = 0; i < 500 && !silent.hasPendingConnections(); ++i) {
        QCoreApplication::processEvents();
        silent.waitForNewConnection(20);
    }
    if (!silent.hasPendingConnections()) return 4;

    client->call("zvrnet.message.get_status", json::array(), nullptr);
    client.reset();
    app.reset();
    return 0;
}
