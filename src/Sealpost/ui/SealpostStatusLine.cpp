#include "SealpostStatusLine.h"

#include "ZelApplication.h"

#include <QMetaObject>
#include <QWidget>

void SealpostReportStatus(const QString& text) {
    QWidget* main = Application().MainForm();
    // Only a main window that has a status line takes the report.
    if (main && main->metaObject()->indexOfMethod("ShowStatus(QString)") >= 0)
        QMetaObject::invokeMethod(main, "ShowStatus", Qt::DirectConnection, Q_ARG(QString, text));
}
