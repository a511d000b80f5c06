#include "SealpostIDDisplay.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "ZelProgramResources.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap DrawIDIcon(int index, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);

    const QColor fills[] = {QColor(0xC6, 0x28, 0x28), QColor(0xE0, 0x8E, 0x0B), QColor(0x2E, 0x7D, 0x32)};
    const QColor edges[] = {QColor(0x8E, 0x0F, 0x0F), QColor(0x9A, 0x5B, 0x00), QColor(0x1B, 0x5E, 0x20)};
    painter.setPen(QPen(edges[index], 1.0));
    painter.setBrush(fills[index]);
    painter.drawEllipse(QRectF(1.0, 1.0, 14.0, 14.0));

    QPen mark(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(mark);
    painter.setBrush(Qt::NoBrush);
    switch (index) {
    case iiUntrusted:
        painter.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
        painter.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
        break;
    case iiExpired:
        painter.setPen(QPen(Qt::white, 1.2));
        painter.drawEllipse(QRectF(3.5, 3.5, 9.0, 9.0));
        painter.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(8.0, 8.0), QPointF(8.0, 5.2));
        painter.drawLine(QPointF(8.0, 8.0), QPointF(10.2, 9.3));
        break;
    default: {
        QPainterPath check;
        check.moveTo(4.3, 8.3);
        check.lineTo(7.0, 11.0);
        check.lineTo(11.8, 5.3);
        painter.drawPath(check);
        break;
    }
    }
    return pixmap;
}

} // namespace

QIcon SealpostIDIcon(int index) {
    if (index < iiUntrusted || index > iiTrusted)
        return {};
    QIcon icon;
    icon.addPixmap(DrawIDIcon(index, 16));
    icon.addPixmap(DrawIDIcon(index, 32));
    return icon;
}

QIcon SealpostAppIcon() {
    QIcon icon;
    if (const std::shared_ptr<const TZelResModule> module = ProgramResModule()) {
        for (const quint16 size : {16, 24, 32, 48, 64, 128, 256}) {
            QPixmap pixmap;
            if (const TZelResEntry* entry = module->Find(QStringLiteral("APPICON"), size))
                if (pixmap.loadFromData(entry->Data, "PNG"))
                    icon.addPixmap(pixmap);
        }
    }
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("sealpost")) : icon;
}

QString ShortDateText(TDateTime value) {
    return QLocale::system().toString(DateTimeToQt(value).date(), QLocale::ShortFormat);
}

void AddDigitalIDFields(QGridLayout* grid, QWidget* parent, const QStringList& labels,
                        QLineEdit* emailAddress, QLineEdit* issuer, QLineEdit* validFrom, QLineEdit* validTo,
                        QLineEdit* thumbprint) {
    grid->addWidget(new QLabel(labels.value(0), parent), 0, 0);
    grid->addWidget(emailAddress, 0, 1, 1, 2);
    grid->addWidget(new QLabel(labels.value(1), parent), 1, 0);
    grid->addWidget(issuer, 1, 1, 1, 2);
    grid->addWidget(new QLabel(labels.value(2), parent), 2, 0);
    grid->addWidget(validFrom, 2, 1);
    grid->addWidget(validTo, 2, 2);
    grid->addWidget(new QLabel(labels.value(3), parent), 3, 0);
    grid->addWidget(thumbprint, 3, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
}
