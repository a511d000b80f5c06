// Shows a form with a filled multi-column drop-down (dropped open) and a list view, so that a
// screenshot shows how they draw (ZEL_DEMO_DROP=0 leaves the list closed). Ends by itself after
// ZEL_DEMO_SECONDS (default 30).

#include "ZelApplication.h"
#include "ZelLXCombos.h"
#include "ZelLXForms.h"
#include "ZelLXListView.h"
#include "ZelProgramResources.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

int main(int argc, char* argv[]) {
    // Qt needs the application object before the first widget is created, so this stays ahead of
    // the form.
    QApplication app(argc, argv);
    InstallProgramResources();
    Application().SetTitle(QStringLiteral("UI demo"));

    TZelFormLX form;
    form.setWindowTitle(QStringLiteral("TZelComboBoxLX and TZelListViewLX"));
    form.move(20, 20);
    form.resize(760, 520);
    Application().SetMainForm(&form);

    // Widgets created with the form as parent are deleted by it, so there is no delete here.
    auto* box = new TZelComboBoxLX(&form);
    const QStringList rows[] = {
        {QStringLiteral("anna@example.org"), QStringLiteral("Anna Berg"), QStringLiteral("2027-03-01")},
        {QStringLiteral("bo@example.com"), QStringLiteral("Bo"), QStringLiteral("2026-12-31")},
        {QStringLiteral("christina.lindqvist@university.example.net"), QStringLiteral("Christina Lindqvist"),
         QStringLiteral("2028-01-15")},
        {QStringLiteral("d@x.se"), QStringLiteral("D"), QStringLiteral("2025-06-30")},
    };
    // The caption and the columns are set separately; here the caption repeats the first column.
    for (const QStringList& row : rows) {
        TZelComboLXItem& item = box->ItemsLX().Add();
        item.SetCaption(row[0]);
        item.SetDisplayValues(row);
    }
    TZelComboLXItem& action = box->ItemsLX().Add();
    action.SetIsActionItem(true);
    action.SetActionCaption(QStringLiteral("Get a Digital ID..."));
    action.SetActionShortCut(QKeySequence(QStringLiteral("Ctrl+G")));
    action.SetLineAbove(true);
    box->setCurrentIndex(0);

    auto* list = new TZelListViewLX(&form);
    list->setHeaderLabels(
        {QStringLiteral("E-mail address"), QStringLiteral("Name"), QStringLiteral("Valid to")});
    for (const QStringList& row : rows)
        list->AddItem(row);
    // Rows count from 0, so the first one keeps the default look for comparison.
    list->ItemLX(1)->FontColor = QColor(160, 0, 0);
    list->ItemLX(2)->BackgroundColor = QColor(255, 255, 200);
    list->ItemLX(2)->Bold = true;
    list->ItemLX(3)->Underline = true;

    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(new QLabel(QStringLiteral("My Digital ID:"), &form));
    layout->addWidget(box);
    layout->addSpacing(150);
    layout->addWidget(list, 1);

    form.show();
    // Comes after show, when the layout has given the list its real width to fill.
    AutoSizeAllColumns(*list, true);
    // An unset variable reads as empty and so opens the list; only the exact text "0" keeps it
    // closed. The delay lets the event loop show the form first.
    if (qEnvironmentVariable("ZEL_DEMO_DROP") != QLatin1String("0"))
        QTimer::singleShot(500, box, &QComboBox::showPopup);
    bool ok = false;
    int seconds = qEnvironmentVariableIntValue("ZEL_DEMO_SECONDS", &ok);
    // When the variable is unset or not a number, ok is false and 30 seconds apply; a value of 5
    // gives 5000 milliseconds.
    QTimer::singleShot((ok ? seconds : 30) * 1000, &app, &QApplication::quit);
    return QApplication::exec();
}
