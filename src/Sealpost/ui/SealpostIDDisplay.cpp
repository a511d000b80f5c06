#include "SealpostIDDisplay.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "ZelProgramResources.h"
#include "ZelResStrings.h"

#include <QLocale>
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

QString ShortDateText(TDateTime value) {
    return QLocale::system().toString(DateTimeToQt(value).date(), QLocale::ShortFormat);
}

void AddDigitalIDFields(QGridLayout* grid, QWidget* parent, const QStringList& labels,
                        QLineEdit* emailAddress, QLineEdit* issuer, QLineEdit* validFrom, QLineEdit* validTo,
                        QLineEdit* thumbprint) {
    // Each label leads to its field (the validity's to its first date); the two dates are told
    // apart by their names.
    auto addLabel = [&](int row, QLineEdit* field) {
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
