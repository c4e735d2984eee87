#pragma once
// What the end-to-end tests share when they drive the real client on a desktop of their own: the
// places a person clicks in its menus, and the client's process with everything it printed so far.

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace tessura::test {

// The main popover and its submenu: every row is as wide as the popover.
inline constexpr int kPopoverWidth = 207;
inline constexpr int kHeaderHeight = 26;
inline constexpr int kHubRowHeight = 30;
inline constexpr int kSubmenuRowHeight = 30;
// The three-dots submenu draws a line of this width around its rows.
inline constexpr int kSubmenuBorder = 1;
inline constexpr int submenuHeight(int rows) { return rows * kSubmenuRowHeight + 2 * kSubmenuBorder; }
// The middle of a shown row of the submenu, from its window's top.
inline constexpr int submenuRowMiddle(int row) { return kSubmenuBorder + row * kSubmenuRowHeight + kSubmenuRowHeight / 2; }
// The three-dots icon, from the popover's left edge, in the header.
inline constexpr int kDotsX = 193;
// The settings window: its sidebar rows, and its tabs this far from the right edge.
inline constexpr int kSidebarRowHeight = 30;
inline constexpr int kTabsFromRight = 480;

// The client's process. What it prints is gathered whenever a test waits, so a failure can show
// all of it; the process is killed when the test ends, whatever state it was left in.
struct ClientDriving {
    ClientDriving()
    {
        QObject::connect(&client, &QProcess::started, [this] { _killed = false; });
    }
    ~ClientDriving() { endClient(); }

    void pump()
    {
        client.waitForReadyRead(5);
        output += client.readAll();
    }
    bool waitFor(const std::function<bool()>& condition, int ms = 15000)
    {
        return waitUntil(
            [&] {
                pump();
                return condition();
            },
            ms);
    }
    bool waitForLine(const QByteArray& line, int ms = 15000)
    {
        return waitFor([&] { return output.contains(line); }, ms);
    }
    void pause(int ms) { waitFor([] { return false; }, ms); }
    void endClient()
    {
        if (client.state() == QProcess::NotRunning) {
            // Killed here already (at the test's end, then the fixture's): nothing more to say.
            if (_killed) return;
            // A client that ended before the test did: how.
            if (::testing::Test::HasFailure() && client.exitStatus() == QProcess::CrashExit)
                std::cout << "the client had crashed\n";
            else if (::testing::Test::HasFailure() && !client.program().isEmpty())
                std::cout << "the client had ended with exit code " << client.exitCode() << "\n";
            return;
        }
        // A client that did not answer a person's input: where each of its threads stands.
        if (::testing::Test::HasFailure()) std::cout << threadsOf(client.processId());
        client.kill();
        client.waitForFinished(5000);
        _killed = true;
    }

    QProcess client;
    QByteArray output;

private:
    bool _killed = false;
};

}  // namespace tessura::test
