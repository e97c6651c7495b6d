#pragma once
// For client tests: a register server with the demo register (user "ДЕМО", password
// "DEMO") and a temporary working folder whose config.xml points at it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "tests/support/server_process.h"

namespace testsupport {

// config.xml as the program writes it, for the given address and port.
inline bool WriteClientConfig(const QString& path, const QString& ip, int port) {
    QFile config(path);
    if (!config.open(QIODevice::WriteOnly)) return false;
    config.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n\t"
                                "<connection>\r\n\t\t<ip>%1</ip>\r\n\t\t<port>%2</port>\r\n\t\t"
                                "<mo_id>0</mo_id>\r\n\t</connection>\r\n</config>\r\n")
                     .arg(ip)
                     .arg(port)
                     .toUtf8());
    return config.flush();
}

// Starts the server and makes the temporary folder the current one, with its config.xml.
struct DemoRegister {
    std::unique_ptr<ServerProcess> server;
    QTemporaryDir workDir;

    bool Start() {
        ServerOptions options;
        options.demo = true;
        server = std::make_unique<ServerProcess>(options);
        return QDir::setCurrent(workDir.path()) &&
               WriteClientConfig(workDir.filePath("config.xml"), "127.0.0.1", server->Port());
    }
};

}  // namespace testsupport
