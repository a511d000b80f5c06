#pragma once

// How files go to a correspondent: as a Sealpost container (the default) or as standard S/MIME
// mail that any S/MIME mail program opens. A property of the address, kept in the settings
// under Software\Halvane\Sealpost\MailFormat, one value per address: its name is the address
// in lower case, written as the cache folder names write it (CacheFolderName), so no address
// makes a key of its own or reaches another value; addresses compare without letter case.

#include <QSet>
#include <QString>

enum class TMailFormat { Sealpost, Smime };

// The format set for the address; Sealpost where none is set or the value is unreadable.
TMailFormat GetMailFormat(const QString& emailAddress);
// Sets it; Sealpost removes the address's value. An empty address raises EZelUserError.
void SetMailFormat(const QString& emailAddress, TMailFormat format);
// The name of the address's value in the settings key.
QString MailFormatValueName(const QString& emailAddress);

// The formats of every address, read once: for listing many addresses.
class TMailFormats {
public:
    TMailFormats();
    TMailFormat Of(const QString& emailAddress) const;

private:
    QSet<QString> FSmime; // value names
};
