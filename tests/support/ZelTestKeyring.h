#pragma once

// A Secret Service of the test's own: gnome-keyring on a private session bus, its keyring
// unlocked, DBUS_SESSION_BUS_ADDRESS pointed at it (for programs the test starts too) for the
// object's lifetime. Ready stays false when it cannot run here.

#include <QProcess>
#include <QString>

class TTestKeyring {
public:
    TTestKeyring();
    ~TTestKeyring();
    TTestKeyring(const TTestKeyring&) = delete;
    TTestKeyring& operator=(const TTestKeyring&) = delete;

    QString Address;
    bool Ready = false;

private:
    QProcess FBus;
    QProcess FKeyring;
};
