#pragma once

// How Digital IDs look in the program's windows: the three small pictures of the address book
// and dates in the user's short date format.

#include "ZelDateTime.h"

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// Index of a Digital ID's picture in the address book.
enum TSealpostIDIcon : int { iiUntrusted = 0, iiExpired = 1, iiTrusted = 2 };

// The picture of that index: a red disc with a cross (not trusted), an amber disc with a clock
// (trusted but expired), a green disc with a check mark (trusted). Drawn for 16 and 32 pixels.
QIcon SealpostIDIcon(int index);

// The program's own icon, in every size the program carries; the theme's where it has none.
QIcon SealpostAppIcon();

// The pictures on the side panel of the security warnings: a question (the signer warning) or
// a warning sign (the sender check), drawn for the widget's screen so they stay sharp at any
// scale factor.
enum class TSealpostPanelPicture { Question, Warning };
QPixmap SealpostPanelPicture(TSealpostPanelPicture kind, int size, qreal devicePixelRatio);

// The date part of a date-time in the user's short date format.
QString ShortDateText(TDateTime value);

// A fingerprint as its owner reads it out: pairs of hex digits between colons; with
// pairsPerLine, a line break after that many pairs.
QString FingerprintText(const QString& hex, int pairsPerLine = 0);

class QGridLayout;
class QLineEdit;
class QWidget;

// Lays out the fields that show one Digital ID: e-mail address, issuer, valid from and to side
// by side, thumbprint, each under its label (`labels` gives the four label texts in that order).
void AddDigitalIDFields(QGridLayout* grid, QWidget* parent, const QStringList& labels,
                        QLineEdit* emailAddress, QLineEdit* issuer, QLineEdit* validFrom, QLineEdit* validTo,
                        QLineEdit* thumbprint);
