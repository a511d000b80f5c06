#pragma once

// The names under which the automation object is found on the D-Bus session bus: the bus name
// (the program identifier), the object, its interface, and the prefix of its error names.

#include <QString>

inline const QString SealpostAppBusName = QStringLiteral("Sealpost.SealpostApp");
inline const QString SealpostAppObjectPath = QStringLiteral("/SealpostApp");
inline const QString SealpostAppInterface = QStringLiteral("Sealpost.ISealpostApp");
inline const QString SealpostAppErrorPrefix = QStringLiteral("Sealpost.Error");
