#pragma once

// TZelComboBoxLX: a drop-down box whose entries show several columns, aligned over all
// entries and separated by grey lines, in the dropped list and in the box itself.
//
//   TZelComboLXItem& item = box.ItemsLX().Add();
//   item.SetCaption(address);                          // the value the box returns
//   item.SetDisplayValues({address, name, validTo});   // the columns shown
//
// Column widths follow the entries: a change marks them stale and a queued call recomputes
// them (or the next paint does, whichever comes first). Typing in the box selects the next
// entry whose first column begins with the typed text, letter case ignored.

#include <QComboBox>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QList>
#include <QStringList>

#include <memory>
#include <vector>

class TZelComboBoxLX;
class QPainter;

// One entry of the box; its position is the entry's index in the box.
class TZelComboLXItem {
public:
    explicit TZelComboLXItem(TZelComboBoxLX* owner) : FOwner(owner) {}

    int Index() const;
    // The entry's value: the box's item text.
    QString Caption() const;
    void SetCaption(const QString& caption);
    // The column texts; when empty, the caption is the only column.
    const QStringList& DisplayValues() const { return FDisplayValues; }
    void SetDisplayValues(const QStringList& values);
    // The column texts as drawn: the display values, or the caption alone.
    QStringList ColumnTexts() const;
    // What assistive technology reads for the entry (the item's Qt::AccessibleTextRole, and the
    // box's name while it is current): the column texts that are not blank, joined by ", ", or
    // an action item's caption.
    QString AccessibleText() const;

    bool IsActionItem() const { return FIsActionItem; }
    void SetIsActionItem(bool value);
    const QString& ActionCaption() const { return FActionCaption; }
    void SetActionCaption(const QString& caption);
    const QKeySequence& ActionShortCut() const { return FActionShortCut; }
    void SetActionShortCut(const QKeySequence& shortCut);
    bool LineAbove() const { return FLineAbove; }
    void SetLineAbove(bool value);
    bool LineBelow() const { return FLineBelow; }
    void SetLineBelow(bool value);

private:
    void Changed();

    TZelComboBoxLX* FOwner;
    QStringList FDisplayValues;
    bool FIsActionItem = false;
    QString FActionCaption;
    QKeySequence FActionShortCut;
    bool FLineAbove = false;
    bool FLineBelow = false;
};

// The entries of a box.
class TZelComboLXItems {
public:
    explicit TZelComboLXItems(TZelComboBoxLX* owner) : FOwner(owner) {}
    // Appends an entry (and the box's item); set its caption and values afterwards.
    TZelComboLXItem& Add();
    int Count() const { return int(FItems.size()); }
    TZelComboLXItem& operator[](int index) const { return *FItems.at(size_t(index)); }
    int IndexOf(const TZelComboLXItem* item) const;
    void Delete(int index);
    void Clear();

private:
    TZelComboBoxLX* FOwner;
    std::vector<std::unique_ptr<TZelComboLXItem>> FItems;
};

class TZelComboBoxLX : public QComboBox {
    Q_OBJECT
public:
    explicit TZelComboBoxLX(QWidget* parent = nullptr);
    ~TZelComboBoxLX() override;

    TZelComboLXItems& ItemsLX() { return FItemsLX; }
    const TZelComboLXItems& ItemsLX() const { return FItemsLX; }

    // Completes typed text only when exactly one entry fits it.
    bool AutoCompleteUniqueOnly() const { return FAutoCompleteUniqueOnly; }
    void SetAutoCompleteUniqueOnly(bool value) { FAutoCompleteUniqueOnly = value; }

    // The column widths in pixels (each text's width + 6, at least 30), current after
    // CalcTabWidths.
    const QList<int>& TabWidths() const { return FTabWidths; }
    bool TabWidthsStale() const { return FTabWidthsStale; }
    void CalcTabWidths();
    // The width of the dropped list: the columns' total, within the form's client area and
    // the screen, never narrower than the box.
    void UpdateDroppedWidth();
    int DroppedWidth() const { return FDroppedWidth; }
    // Height of one list entry: the font's height, plus 1 above 96 dots per inch.
    int ItemHeight() const;

    // The next entry after the current one (wrapping, ending with the current one) whose first
    // column begins with `typed`, letter case ignored; -1 when none.
    int FindTypeAhead(const QString& typed) const;

    // Draws entry `index` into `rect` (list rows, and the box's own edit part).
    void DrawEntry(QPainter& painter, const QRect& rect, int index, bool selected, bool editPart) const;
    // Where each column's text starts inside an entry drawn at `left`.
    QList<int> ColumnStarts(int left) const;

    void showPopup() override;

    // Called by the entries when they change.
    void EntryChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OnTextEdited(const QString& text);
    void SetupLineEdit();

    TZelComboLXItems FItemsLX;
    bool FAutoCompleteUniqueOnly = false;
    QList<int> FTabWidths;
    bool FTabWidthsStale = false;
    bool FCalcQueued = false;
    int FDroppedWidth = 0;
    // Typing: completion stays off after Delete/Backspace while keys follow within 7500 ms.
    bool FNoAutoComplete = false;
    QElapsedTimer FLastKey;
    QString FSearch;
    QElapsedTimer FSearchTimer;
};
