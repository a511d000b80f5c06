/*
 * Checks how the multi-column drop-down box and the list view compute their column widths, and how
 * the box draws its rows and finds entries from typed text. Expected widths are worked out from
 * the font metrics of the widget under test, so they hold for whatever font is in use. Adding
 * entries to the box only marks its widths as stale; a test either lets the event loop run the
 * queued recomputation or calls CalcTabWidths itself before reading them. The typing test needs a
 * window that can become active.
 */
#include "ZelLXCombos.h"
#include "ZelLXListView.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

const QColor Grey(128, 128, 128);

// Without values the entry has its caption as its only column.
void AddEntry(TZelComboBoxLX& box, const QString& caption, const QStringList& values = {}) {
    TZelComboLXItem& item = box.ItemsLX().Add();
    item.SetCaption(caption);
    if (!values.isEmpty())
        item.SetDisplayValues(values);
}

// Three entries whose columns differ in length from row to row.
void FillAddresses(TZelComboBoxLX& box) {
    AddEntry(box, QStringLiteral("anna@example.org"),
             {QStringLiteral("anna@example.org"), QStringLiteral("Anna Berg"), QStringLiteral("2027-03-01")});
    // The first column differs from the caption in letter case, and its other columns are short,
    // so the widths must come from other rows.
    AddEntry(box, QStringLiteral("bo@example.com"),
             {QStringLiteral("BO@example.com"), QStringLiteral("B"), QStringLiteral("x")});
    AddEntry(box, QStringLiteral("christina.lindqvist@university.example.net"),
             {QStringLiteral("christina.lindqvist@university.example.net"),
              QStringLiteral("Christina Lindqvist"), QStringLiteral("2028-01-15")});
}

} // namespace

TEST(ZelComboBoxLX, ColumnsLineUpOverEntriesOfDifferentLengths) {
    TZelComboBoxLX box;
    FillAddresses(box);
    EXPECT_TRUE(box.TabWidthsStale());
    // The widths are recomputed by a queued call, which runs only when events are processed;
    // reading them earlier would give old values.
    QCoreApplication::processEvents(); // the queued recomputation
    ASSERT_FALSE(box.TabWidthsStale());

    const QFontMetrics metrics(box.font());
    const QStringList longest = {QStringLiteral("christina.lindqvist@university.example.net"),
                                 QStringLiteral("Christina Lindqvist"), QStringLiteral("2028-01-15")};
    ASSERT_EQ(box.TabWidths().size(), 3);
    // A column is as wide as its longest text plus 6 pixels, but at least 30. A text of 100 pixels
    // gives 106, one of 10 gives 30.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(box.TabWidths()[c], qMax(30, metrics.horizontalAdvance(longest[c]) + 6)) << c;

    // Draw every entry: the grey separators stand at the same place in every row, 3 pixels
    // left of the column start, over the whole row height.
    const QList<int> starts = box.ColumnStarts(0);
    const int rowHeight = box.ItemHeight();
    // Wide enough for the last column with 10 pixels to spare, and three rows high. The format has
    // no transparency, so pixel colours can be compared exactly.
    QImage image(starts.last() + box.TabWidths().last() + 10, rowHeight * 3, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        for (int row = 0; row < 3; ++row)
            box.DrawEntry(painter, QRect(0, row * rowHeight, image.width(), rowHeight), row, false, false);
    }
    for (int row = 0; row < 3; ++row)
        for (int c = 1; c < 3; ++c)
            for (int y = row * rowHeight; y < (row + 1) * rowHeight; ++y)
                ASSERT_EQ(QColor(image.pixel(starts[c] - 3, y)), Grey) << "row " << row << " column " << c;
    // No separator before the first column.
    EXPECT_NE(QColor(image.pixel(starts[0] - 3 < 0 ? 0 : starts[0] - 3, 1)), Grey);
}

TEST(ZelComboBoxLX, ShortColumnsAreThirtyPixelsAndCaptionAloneIsOneColumn) {
    TZelComboBoxLX box;
    AddEntry(box, QStringLiteral("i"));
    // Called directly, so the test need not wait for the queued recomputation.
    box.CalcTabWidths();
    EXPECT_EQ(box.ItemsLX()[0].ColumnTexts(), QStringList{QStringLiteral("i")});
    EXPECT_EQ(box.TabWidths(), QList<int>{30});
    // The entry with the most columns sets their number: one column beside two gives two widths,
    // both raised to the minimum of 30.
    AddEntry(box, QStringLiteral("x"), {QStringLiteral("x"), QStringLiteral("y")});
    box.CalcTabWidths();
    EXPECT_EQ(box.TabWidths(), (QList<int>{30, 30}));
    box.ItemsLX().Clear();
    box.CalcTabWidths();
    EXPECT_TRUE(box.TabWidths().isEmpty());
}

TEST(ZelComboBoxLX, DroppedListStaysInsideTheWindowButIsNeverNarrowerThanTheBox) {
    // The window is 400 pixels wide and the box starts at 300, so 100 pixels remain for the list,
    // more than the box's own 80.
    QWidget form;
    form.resize(400, 200);
    auto* box = new TZelComboBoxLX(&form);
    box->setGeometry(300, 10, 80, 24);
    form.show();

    FillAddresses(*box); // far wider than the 100 pixels right of the box
    box->CalcTabWidths();
    box->UpdateDroppedWidth();
    EXPECT_EQ(box->DroppedWidth(), 100);

    box->setGeometry(10, 10, 80, 24); // room enough: as wide as the columns
    box->UpdateDroppedWidth();
    int total = 0;
    for (int w : box->TabWidths())
        total += w;
    // From x = 10 there are 390 pixels to the window's edge; the list takes the sum of its columns
    // unless that is more.
    EXPECT_EQ(box->DroppedWidth(), qMin(total, 390));

    // A single 30-pixel column is narrower than the box, so the box's width of 120 decides.
    box->ItemsLX().Clear();
    AddEntry(*box, QStringLiteral("a"));
    box->CalcTabWidths();
    box->setGeometry(10, 10, 120, 24);
    box->UpdateDroppedWidth();
    EXPECT_EQ(box->DroppedWidth(), 120);
}

TEST(ZelComboBoxLX, TypeAheadMatchesTheFirstColumnIgnoringCase) {
    TZelComboBoxLX box;
    FillAddresses(box);
    AddEntry(box, QStringLiteral("x"), {QStringLiteral("bob@example.com"), QStringLiteral("Bob")});
    // The search starts behind the current entry and wraps round, so entry 0 is tried last.
    box.setCurrentIndex(0);
    EXPECT_EQ(box.FindTypeAhead(QStringLiteral("bo@")), 1);  // "BO@example.com"
    EXPECT_EQ(box.FindTypeAhead(QStringLiteral("BOB")), 3);  // the first column, not the caption
    EXPECT_EQ(box.FindTypeAhead(QStringLiteral("ANNA")), 0); // wraps round to the current one
    EXPECT_EQ(box.FindTypeAhead(QStringLiteral("zed")), -1);
    box.setCurrentIndex(1);
    // From entry 1 the search passes "christina" and finds "bob" at 3, although entry 1 itself
    // also begins with "b".
    EXPECT_EQ(box.FindTypeAhead(QStringLiteral("b")), 3); // the next after the current one

    // Typing into the boxes themselves.
    QWidget form;
    auto* list = new TZelComboBoxLX(&form);
    FillAddresses(*list);
    auto* edit = new TZelComboBoxLX(&form);
    edit->setEditable(true);
    FillAddresses(*edit);
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(list);
    layout->addWidget(edit);
    form.show();
    form.activateWindow();
    // Key events depend on focus, which needs an active window; without one the checks below would
    // mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    list->setFocus();
    // Keys typed in quick succession are joined into one prefix, so "CHR" is looked up as a whole.
    QTest::keyClicks(list, QStringLiteral("CHR"));
    EXPECT_EQ(list->currentIndex(), 2);

    edit->setFocus();
    // Selection and text are both cleared, so completion starts from an empty edit field.
    edit->setCurrentIndex(-1);
    edit->clearEditText();
    QTest::keyClicks(edit, QStringLiteral("ANN"));
    EXPECT_EQ(edit->currentIndex(), 0);
    // The typed letters keep their case and only the rest is taken from the entry. That rest is
    // selected, so the next key replaces it.
    EXPECT_EQ(edit->currentText(), QStringLiteral("ANNa@example.org"));
    EXPECT_EQ(edit->lineEdit()->selectedText(), QStringLiteral("a@example.org"));
    // After Backspace the box stops completing while typing goes on.
    QTest::keyClick(edit, Qt::Key_Backspace);
    // Backspace has removed the selected rest and left "ANN", to which this letter is added.
    QTest::keyClicks(edit, QStringLiteral("n"));
    EXPECT_EQ(edit->currentText(), QStringLiteral("ANNn"));
}

TEST(ZelListViewLX, OneShortColumnFillsTheClientWidthLessTheScrollThumb) {
    TZelListViewLX list;
    list.setHeaderLabels({QStringLiteral("Address")});
    list.AddItem({QStringLiteral("a@b.c")});
    list.resize(300, 200);
    list.show();
    AutoSizeAllColumns(list, true);
    // The expected width leaves out a vertical scroll bar's width as the style reports it.
    const int thumb = list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list);
    EXPECT_EQ(list.columnWidth(0), list.ClientWidth() - thumb);
}

TEST(ZelListViewLX, ColumnsFitTheirTextsAndTheLastTakesTheRest) {
    TZelListViewLX list;
    list.setHeaderLabels({QStringLiteral("E-mail address"), QStringLiteral("N"), QStringLiteral("Valid to")});
    list.AddItem({QStringLiteral("christina.lindqvist@example.net"), QStringLiteral("Christina Lindqvist"),
                  QStringLiteral("2028-01-15")});
    list.AddItem({QStringLiteral("bo@example.com"), QStringLiteral("Bo")}); // a row without its last sub-item
    list.resize(800, 200);
    list.show();
    AutoSizeAllColumns(list, true);
    const QFontMetrics metrics(list.font());
    // The first column gets 8 pixels beside its longest text, the others 12.
    EXPECT_EQ(list.columnWidth(0),
              metrics.horizontalAdvance(QStringLiteral("christina.lindqvist@example.net")) + 8);
    EXPECT_EQ(list.columnWidth(1), metrics.horizontalAdvance(QStringLiteral("Christina Lindqvist")) + 12);
    const int thumb = list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list);
    // The last column takes what the other two and the scroll bar allowance leave of the client
    // width.
    EXPECT_EQ(list.columnWidth(2), list.ClientWidth() - list.columnWidth(0) - list.columnWidth(1) - thumb);

    // Too narrow to fill: the last column keeps what its texts need.
    list.resize(200, 200);
    AutoSizeAllColumns(list, true);
    // The wider of cell text and header counts, and only the cell text has the 12 pixels added.
    // The columns together may then exceed the client width.
    EXPECT_EQ(list.columnWidth(2), qMax(metrics.horizontalAdvance(QStringLiteral("2028-01-15")) + 12,
                                        metrics.horizontalAdvance(QStringLiteral("Valid to"))));
}
