#pragma once

// Base-64 text armour: a container carried as text in the body of a message, its bytes in
// base-64 between two fixed marker lines. Readers find the markers anywhere in a pasted text
// (letter case counts) and tolerate what mail programs do to quoted or re-wrapped lines: a
// quote prefix (">" characters and blanks) at the start of a line inside the armour is
// removed, and line breaks and blanks are ignored.

#include <QByteArray>
#include <QString>

extern const QString Base64BeginMarker; // "<---------- BEGIN SEALPOST.BASE64 ---------->"
extern const QString Base64EndMarker;   // "<----------- END SEALPOST.BASE64 ----------->"

// The begin marker, CR LF, the base-64 text (given a line break when it lacks one), the end
// marker, CR LF.
QString ArmourBase64Text(const QString& base64Text);

// The base-64 text between the first begin marker and the first end marker, quote prefixes
// removed. Raises EZelUserError when a marker is missing or the end marker comes first.
QString ExtractArmouredBase64(const QString& text);
// The bytes of the armoured text (the certificate service's decoder raises on bad base-64).
QByteArray DecodeArmouredText(const QString& text);

// Decodes the armoured text into a new garbage-collected temporary file ending in ".tmp",
// opens it as a container (OpenSealpostFile) and deletes the temporary file, whatever the
// outcome. Errors and the silent abort reach the caller.
void OpenArmouredText(const QString& text);
