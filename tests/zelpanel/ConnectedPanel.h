#pragma once

// A panel window connected to its own line server, for the Qt tests.
#include <QStringList>
#include <QtTest>
#include <memory>

#include "zelpanel/LineServer.h"
#include "zelpanel/PanelWindow.h"

namespace zel::test {

class ConnectedPanel {
public:
    // Connects and waits for the server to see the client; check connected().
    ConnectedPanel() : window(std::make_unique<PanelWindow>()) {
        window->show();
        connected_ = window->connectTo(QStringLiteral("127.0.0.1"), server.port()) && server.waitForClient();
    }

    bool connected() const { return connected_; }

    // The lines on the wire that no earlier call returned, once there are `count`.
    QStringList takeLines(int count) {
        QStringList lines;
        if (!server.waitForLines(static_cast<std::size_t>(seen_ + count))) return lines;
        for (const std::string& line : server.lines()) lines << QString::fromLatin1(line.c_str());
        lines = lines.mid(seen_);
        seen_ += static_cast<int>(lines.size());
        return lines;
    }

    LineServer server;
    std::unique_ptr<PanelWindow> window;

private:
    bool connected_ = false;
    int seen_ = 0;
};

}  // namespace zel::test
