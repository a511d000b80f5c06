#include "ZelLXCombos.h"

#include "ZelExceptions.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace {

ZEL_RESOURCESTRING(SActionWithShortCut, "%s (%s)");

constexpr int KMinColumnWidth = 30;
constexpr int KColumnPadding = 6;
constexpr int KTextIndent = 2;
constexpr int KSeparatorOffset = 3;
constexpr qint64 KNoAutoCompleteMs = 7500;
const QColor KSeparatorColor(128, 128, 128);

class TZelComboLXDelegate : public QStyledItemDelegate {
public:
    explicit TZelComboLXDelegate(TZelComboBoxLX* box) : QStyledItemDelegate(box), FBox(box) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        FBox->DrawEntry(*painter, option.rect, index.row(), option.state & QStyle::State_Selected, false);
    }

    QSize sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const override {
        int width = 0;
        for (int w : FBox->TabWidths())
            width += w;
        return QSize(width, FBox->ItemHeight());
    }

private:
    TZelComboBoxLX* FBox;
};

// What assistive technology sees: a combo box named by its current entry as the user reads it
// (the entry's columns, not the value behind it), else by its own name or label; the dropped
// list and, when it has one, the edit field as children; showing and hiding the list as actions.
class TZelComboBoxLXAccessible : public QAccessibleWidget {
public:
    explicit TZelComboBoxLXAccessible(TZelComboBoxLX* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        QString result;
        if (t == QAccessible::Name || t == QAccessible::Value)
            result = Box()->isEditable() && Box()->lineEdit()
                         ? Box()->lineEdit()->text()
                         : Box()->itemData(Box()->currentIndex(), Qt::AccessibleTextRole).toString();
        if (result.isEmpty())
            result = QAccessibleWidget::text(t);
        return result;
    }
    int childCount() const override { return Box()->isEditable() && Box()->lineEdit() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(Box()->view());
        if (index == 1 && Box()->isEditable())
            return QAccessible::queryAccessibleInterface(Box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        if (child->object() == Box()->view())
            return 0;
        if (Box()->isEditable() && child->object() == Box()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = Box()->view()->isVisible();
        s.editable = Box()->isEditable();
        return s;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction())
            return;
        if (Box()->view()->isVisible())
            Box()->hidePopup();
        else
            Box()->showPopup();
    }

private:
    TZelComboBoxLX* Box() const { return static_cast<TZelComboBoxLX*>(widget()); }
};

QAccessibleInterface* ComboBoxLXAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("TZelComboBoxLX") && object && object->isWidgetType())
        return new TZelComboBoxLXAccessible(static_cast<TZelComboBoxLX*>(object));
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------

int TZelComboLXItem::Index() const {
    return FOwner->ItemsLX().IndexOf(this);
}

QString TZelComboLXItem::Caption() const {
    return FOwner->itemText(Index());
}

void TZelComboLXItem::SetCaption(const QString& caption) {
    FOwner->setItemText(Index(), caption);
    Changed();
}

void TZelComboLXItem::SetDisplayValues(const QStringList& values) {
    FDisplayValues = values;
    Changed();
}

QStringList TZelComboLXItem::ColumnTexts() const {
    return FDisplayValues.isEmpty() ? QStringList{Caption()} : FDisplayValues;
}

void TZelComboLXItem::SetIsActionItem(bool value) {
    FIsActionItem = value;
    Changed();
}

void TZelComboLXItem::SetActionCaption(const QString& caption) {
    FActionCaption = caption;
    Changed();
}

void TZelComboLXItem::SetActionShortCut(const QKeySequence& shortCut) {
    FActionShortCut = shortCut;
    Changed();
}

void TZelComboLXItem::SetLineAbove(bool value) {
    FLineAbove = value;
    Changed();
}

void TZelComboLXItem::SetLineBelow(bool value) {
    FLineBelow = value;
    Changed();
}

QString TZelComboLXItem::AccessibleText() const {
    if (FIsActionItem && !FActionCaption.isEmpty())
        return QString(FActionCaption).remove(u'&');
    QStringList parts;
    for (const QString& text : ColumnTexts())
        if (!text.trimmed().isEmpty())
            parts.append(text.trimmed());
    return parts.join(QStringLiteral(", "));
}

void TZelComboLXItem::Changed() {
    if (const int index = Index(); index >= 0)
        FOwner->setItemData(index, AccessibleText(), Qt::AccessibleTextRole);
    FOwner->EntryChanged();
}

TZelComboLXItem& TZelComboLXItems::Add() {
    FItems.push_back(std::make_unique<TZelComboLXItem>(FOwner));
    FOwner->addItem(QString());
    FOwner->EntryChanged();
    return *FItems.back();
}

int TZelComboLXItems::IndexOf(const TZelComboLXItem* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == item)
            return int(i);
    return -1;
}

void TZelComboLXItems::Delete(int index) {
    FItems.erase(FItems.begin() + index);
    FOwner->removeItem(index);
    FOwner->EntryChanged();
}

void TZelComboLXItems::Clear() {
    FItems.clear();
    FOwner->clear();
    FOwner->EntryChanged();
}

// ---------------------------------------------------------------------------------------------

TZelComboBoxLX::TZelComboBoxLX(QWidget* parent) : QComboBox(parent), FItemsLX(this) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(ComboBoxLXAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setItemDelegate(new TZelComboLXDelegate(this));
    FLastKey.start();
    FSearchTimer.start();
}

TZelComboBoxLX::~TZelComboBoxLX() = default;

void TZelComboBoxLX::changeEvent(QEvent* event) {
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        EntryChanged();
}

void TZelComboBoxLX::SetupLineEdit() {
    if (!lineEdit() || lineEdit()->property("zelTypeAhead").toBool())
        return;
    setCompleter(nullptr); // the box completes on its first column itself
    lineEdit()->setProperty("zelTypeAhead", true);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TZelComboBoxLX::OnTextEdited);
}

void TZelComboBoxLX::EntryChanged() {
    FTabWidthsStale = true;
    SetupLineEdit();
    if (FCalcQueued)
        return;
    FCalcQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FCalcQueued = false;
            if (FTabWidthsStale)
                CalcTabWidths();
        },
        Qt::QueuedConnection);
}

void TZelComboBoxLX::CalcTabWidths() {
    FTabWidthsStale = false;
    const QFontMetrics metrics(font());
    QList<int> widths;
    for (int i = 0; i < FItemsLX.Count(); ++i) {
        const QStringList texts = FItemsLX[i].ColumnTexts();
        while (widths.size() < texts.size())
            widths.append(0);
        for (qsizetype c = 0; c < texts.size(); ++c)
            widths[c] =
                qMax(qMax(widths[c], metrics.horizontalAdvance(texts[c]) + KColumnPadding), KMinColumnWidth);
    }
    if (widths != FTabWidths) {
        FTabWidths = widths;
        update();
    }
}

int TZelComboBoxLX::ItemHeight() const {
    return fontMetrics().height() + (logicalDpiY() > 96 ? 1 : 0);
}

void TZelComboBoxLX::UpdateDroppedWidth() {
    int wanted = 0;
    for (int w : FTabWidths)
        wanted += w;
    if (count() > maxVisibleItems())
        wanted += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);

    int limit = width();
    if (QWidget* form = window(); form && form != this) {
        const int left = mapTo(form, QPoint(0, 0)).x();
        limit = form->width() - left;
        if (QScreen* box = screen()) {
            const int screenRight = box->geometry().right() + 1;
            limit = qMin(limit, screenRight - mapToGlobal(QPoint(0, 0)).x());
        }
    }
    const int dropped = qMax(qMin(wanted, limit), width());
    if (dropped != FDroppedWidth) {
        FDroppedWidth = dropped;
        view()->setMinimumWidth(dropped);
        view()->setMaximumWidth(dropped);
        update();
    }
}

void TZelComboBoxLX::showPopup() {
    if (FTabWidthsStale)
        CalcTabWidths();
    UpdateDroppedWidth();
    QComboBox::showPopup();
}

QList<int> TZelComboBoxLX::ColumnStarts(int left) const {
    QList<int> starts;
    int x = left + KTextIndent;
    for (int w : FTabWidths) {
        starts << x;
        x += w;
    }
    return starts;
}

void TZelComboBoxLX::DrawEntry(QPainter& painter, const QRect& rect, int index, bool selected,
                               bool editPart) const {
    if (FTabWidthsStale)
        const_cast<TZelComboBoxLX*>(this)->CalcTabWidths();
    const QPalette& pal = palette();
    const bool enabled = isEnabled();
    if (!editPart)
        painter.fillRect(rect, selected ? pal.brush(QPalette::Highlight) : pal.brush(QPalette::Base));
    QColor textColor =
        selected && !editPart ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    if (!enabled)
        textColor = pal.color(QPalette::Disabled, QPalette::Text);

    painter.save();
    painter.setFont(font());
    int left = rect.left() + KTextIndent;
    int top = rect.top();
    if (editPart) {
        ++left;
        ++top;
    }
    const QRect textArea(left, top, rect.right() - left + 1, rect.bottom() - top + 1);
    const int align = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

    if (index < 0 || index >= FItemsLX.Count() || FTabWidths.isEmpty()) {
        painter.setPen(textColor);
        painter.drawText(textArea, align, index >= 0 ? itemText(index) : QString());
    } else {
        const TZelComboLXItem& item = FItemsLX[index];
        if (item.IsActionItem()) {
            QString text = item.ActionCaption();
            if (!item.ActionShortCut().isEmpty())
                text = Format(SActionWithShortCut,
                              {text, item.ActionShortCut().toString(QKeySequence::NativeText)});
            painter.setPen(textColor);
            painter.drawText(textArea, align, text);
        } else {
            const QStringList texts = item.ColumnTexts();
            if (texts.size() > FTabWidths.size())
                throw EAssertionFailed(QStringLiteral("ZEL Internal Error: TabWidths not updated."),
                                       ZelModuleName(__FILE__), __LINE__);
            int x = left;
            for (qsizetype c = 0; c < texts.size(); ++c) {
                if (c > 0) {
                    painter.setPen(KSeparatorColor);
                    painter.drawLine(x - KSeparatorOffset, rect.top(), x - KSeparatorOffset, rect.bottom());
                }
                painter.setPen(textColor);
                painter.drawText(QRect(x, top, FTabWidths[c], textArea.height()), align, texts[c]);
                x += FTabWidths[c];
            }
        }
        if (!editPart) {
            const bool lineBelow =
                item.LineBelow() || (index + 1 < FItemsLX.Count() && FItemsLX[index + 1].LineAbove());
            if (lineBelow) {
                painter.setPen(KSeparatorColor);
                painter.drawLine(rect.left(), rect.bottom() - 1, rect.right(), rect.bottom() - 1);
            }
        }
    }
    painter.restore();
}

void TZelComboBoxLX::paintEvent(QPaintEvent* event) {
    if (isEditable() || FItemsLX.Count() == 0) {
        QComboBox::paintEvent(event);
        return;
    }
    if (FTabWidthsStale)
        CalcTabWidths();
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect editRect =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    painter.setClipRect(editRect);
    DrawEntry(painter, editRect, currentIndex(), false, true);
}

int TZelComboBoxLX::FindTypeAhead(const QString& typed) const {
    const int n = FItemsLX.Count();
    const int current = currentIndex();
    for (int k = 1; k <= n; ++k) {
        const int i = ((current < 0 ? -1 : current) + k) % n;
        const QStringList texts = FItemsLX[i].ColumnTexts();
        if (texts.value(0).startsWith(typed, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

void TZelComboBoxLX::OnTextEdited(const QString& text) {
    if (FNoAutoComplete || text.isEmpty())
        return;
    int match = -1;
    const int current = currentIndex();
    if (current >= 0 && current < FItemsLX.Count() &&
        FItemsLX[current].ColumnTexts().value(0).startsWith(text, Qt::CaseInsensitive))
        match = current;
    else
        match = FindTypeAhead(text);
    if (match < 0)
        return;
    if (FAutoCompleteUniqueOnly) {
        int matches = 0;
        for (int i = 0; i < FItemsLX.Count(); ++i)
            if (FItemsLX[i].ColumnTexts().value(0).startsWith(text, Qt::CaseInsensitive))
                ++matches;
        if (matches != 1)
            return;
    }
    setCurrentIndex(match);
    const QString caption = itemText(match);
    if (caption.startsWith(text, Qt::CaseInsensitive)) {
        lineEdit()->setText(text + caption.mid(text.size()));
        lineEdit()->setSelection(int(text.size()), int(caption.size() - text.size()));
    } else {
        lineEdit()->setText(text);
    }
}

void TZelComboBoxLX::keyPressEvent(QKeyEvent* event) {
    SetupLineEdit();
    const bool deleting = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    if (deleting)
        FNoAutoComplete = true;
    else if (FNoAutoComplete && FLastKey.elapsed() > KNoAutoCompleteMs)
        FNoAutoComplete = false;
    FLastKey.restart();

    const QString text = event->text();
    const bool printable = !text.isEmpty() && text.at(0).isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!isEditable() && printable && FItemsLX.Count() > 0) {
        // Incremental search over the first column; a pause starts a new search.
        if (FSearchTimer.elapsed() > QApplication::keyboardInputInterval())
            FSearch.clear();
        FSearchTimer.restart();
        FSearch += text;
        const int current = currentIndex();
        int match = -1;
        if (FSearch.size() > 1 && current >= 0 &&
            FItemsLX[current].ColumnTexts().value(0).startsWith(FSearch, Qt::CaseInsensitive))
            match = current;
        else
            match = FindTypeAhead(FSearch);
        if (match >= 0 && match != current) {
            setCurrentIndex(match);
            emit activated(match);
        }
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}
