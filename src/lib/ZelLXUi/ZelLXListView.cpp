/*
 * Draws rows with their own colours, fonts and underline, and sizes columns to their text. Items
 * answer the colour and font roles from their fields and leave other roles to QTreeWidgetItem,
 * while drawRow() adds the underline over the finished row. Column sizing runs from left to right,
 * because the last column is given what the earlier ones leave free.
 */
#include "ZelLXListView.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

namespace {

constexpr int KFirstColumnPadding = 8;
constexpr int KColumnPadding = 12;

} // namespace

// The styles ignore `column`, so a whole row shares them. The fields are plain data and notify
// nobody: after changing one on a visible row, have the view repainted.
QVariant TZelListViewItemLX::data(int column, int role) const {
    switch (role) {
    case Qt::ForegroundRole:
        if (FontColor.isValid())
            return FontColor;
        break;
    case Qt::BackgroundRole:
        if (BackgroundColor.isValid())
            return BackgroundColor;
        break;
    case Qt::FontRole:
        // Once one of these fields is set, all three style flags come from the item: a row with
        // only FontSize 12 in a bold list is drawn at 12 points and not bold.
        if (FontSize > 0 || Bold || Italic || StrikeOut) {
            QFont font = treeWidget() ? treeWidget()->font() : QFont();
            if (FontSize > 0)
                font.setPointSize(FontSize);
            font.setBold(Bold);
            font.setItalic(Italic);
            font.setStrikeOut(StrikeOut);
            return font;
        }
        break;
    default:
        break;
    }
    return QTreeWidgetItem::data(column, role);
}

TZelListViewLX::TZelListViewLX(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    // Rows may differ in font size, so the view must not take one row's height for all.
    setUniformRowHeights(false);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // A stretched last section would override the width that AutoSizeAllColumns() sets for it.
    header()->setStretchLastSection(false);
}

TZelListViewItemLX* TZelListViewLX::AddItem(const QStringList& texts) {
    // Giving the list as parent appends the row and makes the list its owner.
    auto* item = new TZelListViewItemLX(this, texts);
    if (FCheckboxes)
        item->setCheckState(0, Qt::Unchecked);
    return item;
}

TZelListViewItemLX* TZelListViewLX::ItemLX(int row) const {
    // Null for a row out of range and for an item of another class.
    return dynamic_cast<TZelListViewItemLX*>(topLevelItem(row));
}

int TZelListViewLX::ClientWidth() const {
    return viewport()->width();
}

void TZelListViewLX::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QTreeWidget::drawRow(painter, option, index);
    const auto* item = dynamic_cast<const TZelListViewItemLX*>(itemFromIndex(index));
    if (item && item->Underline) {
        painter->save();
        painter->setPen(Qt::black);
        // QRect::bottom() is top + height - 1, so a row at 0 with height 20 has bottom 19 and its
        // line at 17.
        const int y = option.rect.bottom() - 2;
        painter->drawLine(option.rect.left(), y, option.rect.right(), y);
        painter->restore();
    }
}

int CalculateColumnWidth(TZelListViewLX& list, int column, int maxRows) {
    const QFontMetrics metrics(list.font());
    const int rows = qMin(list.topLevelItemCount(), maxRows);
    int width = 0;
    bool hasIcons = false;
    for (int row = 0; row < rows; ++row) {
        const QTreeWidgetItem* item = list.topLevelItem(row);
        width = qMax(width, metrics.horizontalAdvance(item->text(column)));
        // A single icon in the rows looked at reserves icon room for the whole first column.
        hasIcons = hasIcons || !item->icon(0).isNull();
    }
    if (column == 0) {
        width += KFirstColumnPadding;
        if (hasIcons)
            width += list.iconSize().isValid()
                         ? list.iconSize().width()
                         : list.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &list);
        if (list.Checkboxes())
            width += list.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &list);
    } else {
        width += KColumnPadding;
    }
    const int columns = list.columnCount();
    // The caption competes with the padded text: text of 80 gives 92 in a later column, and a
    // caption of 100 raises that to 100.
    if (column < columns)
        width = qMax(width, metrics.horizontalAdvance(list.headerItem()->text(column)));
    if (column == columns - 1) {
        int others = 0;
        for (int c = 0; c < columns - 1; ++c)
            others += list.columnWidth(c);
        const int thumb = list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list);
        // With a client width of 400, other columns of 250 and a scroll bar of 17, the last column
        // gets at least 133. If the others already overflow, the difference is negative and the
        // content width stands.
        width = qMax(width, list.ClientWidth() - others - thumb);
    }
    return width;
}

void AutoSizeAllColumns(TZelListViewLX& list, bool calculate) {
    // The earlier state is put back at the end, so a caller that had already switched updates off
    // keeps them off.
    const bool updates = list.updatesEnabled();
    list.setUpdatesEnabled(false);
    for (int column = 0; column < list.columnCount(); ++column) {
        if (calculate)
            list.setColumnWidth(column, CalculateColumnWidth(list, column, 100));
        else
            list.resizeColumnToContents(column);
    }
    list.setUpdatesEnabled(updates);
}
