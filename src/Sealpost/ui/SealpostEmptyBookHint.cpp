/*
 * Lays a panel with a heading and two link labels over a list's viewport and turns a followed link
 * into one of two signals. A mouse click, Enter or Space, and a screen reader's press action all
 * end in linkActivated, which the constructor maps by anchor to the matching signal. An event
 * filter on the list and its viewport calls Place to keep the panel over the viewport. Showing and
 * hiding it after construction is left to its user.
 */
#include "SealpostEmptyBookHint.h"

#include "ZelResStrings.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SHintName, "Getting started");
ZEL_RESOURCESTRING(SHintHeading, "Your address book is empty. To exchange files privately:");
ZEL_RESOURCESTRING(SHintYourDigitalID, "1. Get your Digital ID");
ZEL_RESOURCESTRING(SHintAddCorrespondent, "2. Add a correspondent's Digital ID");

// Each anchor is the link's target, the key compared when it is followed and, without the "#", the
// label's object name.
const QString YourDigitalIDAnchor = QStringLiteral("#your-digital-id");
const QString AddCorrespondentAnchor = QStringLiteral("#add-correspondent");

// A label that is one link: heard as a link, pressed like a button.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& text, const QString& anchor, QWidget* parent)
        : QLabel(parent), FAnchor(anchor) {
        setObjectName(anchor.mid(1));
        setTextFormat(Qt::RichText);
        // The caption is escaped because the label is rich text. Both values go into one arg call,
        // so a "%1" inside the first would not be replaced by the second.
        setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(anchor, text.toHtmlEscaped()));
        setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(text);
    }
    // Emits the signal a mouse click emits, so keyboard and screen reader need no handler of their
    // own.
    void Activate() { emit linkActivated(FAnchor); }

protected:
    // The label is its one link: Enter or Space follows it wherever the focus is in its text.
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        // Enter on the numeric keypad arrives with KeypadModifier, so that is accepted too. Other
        // combinations, such as Ctrl+Enter, go on to QLabel.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier)
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                Activate();
                return;
            }
        QLabel::keyPressEvent(event);
    }

private:
    QString FAnchor;
};

class TLinkAccessible : public QAccessibleWidget {
public:
    explicit TLinkAccessible(TLinkLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        // The cast holds because the constructor takes nothing but a TLinkLabel.
        if (name == pressAction())
            static_cast<TLinkLabel*>(widget())->Activate();
        else
            QAccessibleWidget::doAction(name);
    }
};

// TLinkLabel has no Q_OBJECT, so its meta-object is QLabel's and only dynamic_cast can tell it
// from a plain label. Null for other objects lets Qt go on to its other factories.
QAccessibleInterface* LinkAccessibleFactory(const QString&, QObject* object) {
    if (auto* label = dynamic_cast<TLinkLabel*>(object))
        return new TLinkAccessible(label);
    return nullptr;
}

} // namespace

TSealpostEmptyBookHint::TSealpostEmptyBookHint(QAbstractScrollArea* list, QWidget* parent)
    : QFrame(parent), FList(list) {
    // A static local, so the factory is installed once however many hints are made, and before the
    // first link label exists.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LinkAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("EmptyBookHint"));
    setAccessibleName(SHintName);
    setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    HeadingLbl = new QLabel(SHintHeading, this);
    HeadingLbl->setObjectName(QStringLiteral("HeadingLbl"));
    HeadingLbl->setTextFormat(Qt::PlainText);
    HeadingLbl->setWordWrap(true);
    HeadingLbl->setAlignment(Qt::AlignCenter);
    layout->addWidget(HeadingLbl);
    auto* yours = new TLinkLabel(SHintYourDigitalID, YourDigitalIDAnchor, this);
    auto* correspondent = new TLinkLabel(SHintAddCorrespondent, AddCorrespondentAnchor, this);
    YourDigitalIDLink = yours;
    AddCorrespondentLink = correspondent;
    for (QLabel* link : {YourDigitalIDLink, AddCorrespondentLink}) {
        link->setAlignment(Qt::AlignCenter);
        layout->addWidget(link);
        connect(link, &QLabel::linkActivated, this, [this](const QString& anchor) {
            if (anchor == YourDigitalIDAnchor)
                emit YourDigitalIDChosen();
            else if (anchor == AddCorrespondentAnchor)
                emit AddCorrespondentChosen();
        });
    }
    layout->addStretch(1);
    // Hidden explicitly, so that showing the parent doesn't show the hint with it.
    hide();
    // Both are watched: a scroll bar can resize the viewport while the list keeps its size, and a
    // moved list leaves the viewport's position inside it unchanged.
    FList->viewport()->installEventFilter(this);
    FList->installEventFilter(this);
}

bool TSealpostEmptyBookHint::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show)
        Place();
    return QFrame::eventFilter(watched, event);
}

// The parent has to be an ancestor of the list for mapTo to work. With the list at (10, 40) in the
// parent and the viewport at (1, 25) in the list, the hint goes to (11, 65).
void TSealpostEmptyBookHint::Place() {
    const QWidget* viewport = FList->viewport();
    const QPoint origin = viewport->mapTo(parentWidget(), QPoint(0, 0));
    setGeometry(QRect(origin, viewport->size()));
    raise();
}
