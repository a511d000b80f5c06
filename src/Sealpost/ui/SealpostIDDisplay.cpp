/*
 * Draws and words how a Digital ID appears in windows. Icons are put together from PNG entries in
 * the program's resource module, while the warning panel's pictures are painted in code at the
 * requested size and pixel ratio. The text helpers turn a date-time or a fingerprint's hex digits
 * into display text, and the grid helper places fields made by its caller beside labels it makes
 * itself.
 */
#include "SealpostIDDisplay.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "ZelProgramResources.h"
#include "ZelResStrings.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

ZEL_RESOURCESTRING(SValidFromName, "Valid from");
ZEL_RESOURCESTRING(SValidToName, "Valid to");
ZEL_RESOURCESTRING(
    SThumbprintDescription,
    "The Digital ID's SHA-1 fingerprint; compare it with its owner's to be sure it is theirs.");

// The pictures of data/icons/addressbook, embedded in the program as resources named by size.
QIcon ResourceIcon(const QString& type, std::initializer_list<quint16> sizes) {
    QIcon icon;
    // Without a resource module the icon stays empty. A size with no entry, or whose data is no
    // readable PNG, is passed over, so the icon holds whatever sizes did load.
    if (const std::shared_ptr<const TZelResModule> module = ProgramResModule()) {
        for (const quint16 size : sizes) {
            QPixmap pixmap;
            if (const TZelResEntry* entry = module->Find(type, size))
                if (pixmap.loadFromData(entry->Data, "PNG"))
                    icon.addPixmap(pixmap);
        }
    }
    return icon;
}

} // namespace

QIcon SealpostIDIcon(int index) {
    // The order must match TSealpostIDIcon, whose values index this table: iiExpired is 1 and
    // picks IDEXPIRED.
    static const QString types[] = {QStringLiteral("IDUNTRUSTED"), QStringLiteral("IDEXPIRED"),
                                    QStringLiteral("IDTRUSTED")};
    if (index < iiUntrusted || index > iiTrusted)
        return {};
    return ResourceIcon(types[index], {16, 32, 48});
}

QIcon SealpostAppIcon() {
    const QIcon icon = ResourceIcon(QStringLiteral("APPICON"), {16, 24, 32, 48, 64, 128, 256});
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("sealpost")) : icon;
}

QPixmap SealpostPanelPicture(TSealpostPanelPicture kind, int size, qreal devicePixelRatio) {
    // The bitmap has size times ratio real pixels but counts as size units: 48 at a ratio of 1.5
    // gives 72 by 72 pixels, still laid out as 48.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The coordinates below lie on a grid of 48 by 48, so a size of 96 doubles them, the font's
    // pixel size included.
    painter.scale(size / 48.0, size / 48.0);
    QFont font;
    font.setBold(true);
    font.setPixelSize(30);
    painter.setFont(font);
    // The application icon's blue and the seal's amber, with their own light or dark sign, so
    // they read on a light or a dark panel alike.
    if (kind == TSealpostPanelPicture::Question) {
        painter.setPen(QPen(QColor(0x1d, 0x4a, 0x63), 2));
        painter.setBrush(QColor(0x2f, 0x6f, 0x8f));
        painter.drawEllipse(QRectF(3, 3, 42, 42));
        painter.setPen(Qt::white);
        painter.drawText(QRectF(3, 3, 42, 42), Qt::AlignCenter, QStringLiteral("?"));
    } else {
        QPainterPath triangle;
        triangle.moveTo(24, 3);
        triangle.lineTo(46, 43);
        triangle.lineTo(2, 43);
        triangle.closeSubpath();
        painter.setPen(QPen(QColor(0x9a, 0x5b, 0x00), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor(0xf2, 0xb3, 0x3d));
        painter.drawPath(triangle);
        painter.setPen(QColor(0x2b, 0x1a, 0x00));
        // The box leaves out the narrow tip and ends at the base, y 43, so the sign sits where the
        // triangle is wide.
        painter.drawText(QRectF(2, 12, 44, 31), Qt::AlignCenter, QStringLiteral("!"));
    }
    return pixmap;
}

QString ShortDateText(TDateTime value) {
    return QLocale::system().toString(DateTimeToQt(value).date(), QLocale::ShortFormat);
}

void AddDigitalIDFields(QGridLayout* grid, QWidget* parent, const QStringList& labels,
                        QLineEdit* emailAddress, QLineEdit* issuer, QLineEdit* validFrom, QLineEdit* validTo,
                        QLineEdit* thumbprint) {
    // Each label leads to its field (the validity's to its first date); the two dates are told
    // apart by their names.
    auto addLabel = [&](int row, QLineEdit* field) {
        // value() gives an empty text for a row the list lacks, where indexing would fail.
        auto* label = new QLabel(labels.value(row), parent);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
    };
    addLabel(0, emailAddress);
    grid->addWidget(emailAddress, 0, 1, 1, 2);
    addLabel(1, issuer);
    grid->addWidget(issuer, 1, 1, 1, 2);
    addLabel(2, validFrom);
    grid->addWidget(validFrom, 2, 1);
    grid->addWidget(validTo, 2, 2);
    validFrom->setAccessibleName(SValidFromName);
    validTo->setAccessibleName(SValidToName);
    addLabel(3, thumbprint);
    grid->addWidget(thumbprint, 3, 1, 1, 2);
    thumbprint->setAccessibleDescription(SThumbprintDescription);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
}

QString FingerprintText(const QString& hex, int pairsPerLine) {
    QString text;
    // Steps over whole pairs, so a last single digit is left out and an empty text stays empty.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        // The test for more than zero comes first, as a remainder by zero is undefined. With 2
        // pairs per line A1B2C3D4 becomes A1:B2:, a line break, then C3:D4.
        if (i > 0)
            text +=
                pairsPerLine > 0 && (i / 2) % pairsPerLine == 0 ? QStringLiteral(":\n") : QStringLiteral(":");
        text += hex.mid(i, 2);
    }
    return text;
}
