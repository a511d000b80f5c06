#pragma once

// The program's names: the application and maker names that name its folders and settings
// (every program of the product uses the same), and the names under which the automation
// object is found on the D-Bus session bus: the bus name (the program identifier), the object,
// its interface, and the prefix of its error names.

#include <QCoreApplication>
#include <QString>

// Gives the running application the program's name and its maker's.
inline void SealpostNameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Sealpost"));
    QCoreApplication::setOrganizationName(QStringLiteral("Halvane"));
}

inline const QString SealpostAppBusName = QStringLiteral("Sealpost.SealpostApp");
inline const QString SealpostAppObjectPath = QStringLiteral("/SealpostApp");
inline const QString SealpostAppInterface = QStringLiteral("Sealpost.ISealpostApp");
inline const QString SealpostAppErrorPrefix = QStringLiteral("Sealpost.Error");
