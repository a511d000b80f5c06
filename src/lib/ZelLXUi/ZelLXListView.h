#pragma once

// TZelListViewLX: a report list (rows of columns under a header) whose rows can carry their
// own font colour, background, font size and style, and an underline; and column sizing to
// the contents, the last column filling the free width.

#include <QColor>
#include <QFont>
#include <QTreeWidget>

class TZelListViewItemLX : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    // Invalid colours and size 0 mean the list's own.
    QColor FontColor;
    QColor BackgroundColor;
    int FontSize = 0;
    bool Bold = false;
    bool Italic = false;
    bool StrikeOut = false;
    // A black line across the row, 2 pixels above its bottom edge.
    bool Underline = false;

    QVariant data(int column, int role) const override;
};

class TZelListViewLX : public QTreeWidget {
    Q_OBJECT
public:
    explicit TZelListViewLX(QWidget* parent = nullptr);

    // Appends a row with these texts (caption first, then the sub-items).
    TZelListViewItemLX* AddItem(const QStringList& texts);
    TZelListViewItemLX* ItemLX(int row) const;
    // Rows carry check boxes (rows added afterwards get an unchecked one).
    bool Checkboxes() const { return FCheckboxes; }
    void SetCheckboxes(bool value) { FCheckboxes = value; }
    // The width inside the frame and the scroll bars.
    int ClientWidth() const;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;

private:
    bool FCheckboxes = false;
};

// Sizes every column: to CalculateColumnWidth over the first 100 rows when `calculate`, else
// to the larger of its header and its contents as the list measures them.
void AutoSizeAllColumns(TZelListViewLX& list, bool calculate);
// The width column `column` needs for the first `maxRows` rows and its caption; the last
// column takes at least the client width the other columns and a scroll bar leave free.
int CalculateColumnWidth(TZelListViewLX& list, int column, int maxRows);
