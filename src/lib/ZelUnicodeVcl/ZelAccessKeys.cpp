/*
 * Collects the captions of a window as pairs of read and write functions, then hands out access
 * keys in two passes over them. The first pass reserves the keys already written in the texts and
 * sets aside holders whose key is missing or taken. The second gives those a free character, so a
 * written key is never lost to an earlier control that had none. Both passes share one set of used
 * keys, held in lower case because Alt shortcuts ignore case.
 */
#include "ZelAccessKeys.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QSet>
#include <QStackedWidget>
#include <QString>
#include <QTabBar>
#include <QTabWidget>

#include <functional>

namespace {

// A control that shows a caption with an access key.
struct TKeyHolder {
    // Both functions capture the bare widget pointer, so a holder must not outlive its widget.
    std::function<QString()> Text;
    std::function<void(const QString&)> SetText;
};

// Whether the widget shows when its window shows; pages of a stacked widget (tabs, wizard
// pages) count as shown, since any of them may be brought forward.
bool ShownInWindow(const QWidget* widget, const QWidget* window) {
    // The walk stops below the window itself, which still counts as hidden when a dialog is
    // prepared before it is shown.
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget())
        if (w->isHidden() && !qobject_cast<const QStackedWidget*>(w->parentWidget()))
            return false;
    return true;
}

QList<TKeyHolder> KeyHolders(QWidget* window) {
    QList<TKeyHolder> holders;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // findChildren also returns the contents of dialogs owned by this window; those have keys
        // of their own.
        if (widget->window() != window || !ShownInWindow(widget, window))
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // The buttons inside other controls (scroll arrows, tab scrollers) have no caption.
            if (!button->text().isEmpty() && !qobject_cast<QTabBar*>(button->parentWidget()))
                holders.append({[button] { return button->text(); },
                                [button](const QString& text) {
                                    button->setText(text);
                                }});
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            // In rich text an ampersand starts a character entity, so a mark put there could
            // damage the markup.
            if (label->buddy() && label->textFormat() != Qt::RichText && !label->text().isEmpty())
                holders.append({[label] { return label->text(); },
                                [label](const QString& text) {
                                    label->setText(text);
                                }});
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            if (!group->title().isEmpty())
                holders.append({[group] { return group->title(); },
                                [group](const QString& text) {
                                    group->setTitle(text);
                                }});
        } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->isTabVisible(i))
                    holders.append({[tabs, i] { return tabs->tabText(i); },
                                    [tabs, i](const QString& text) {
                                        tabs->setTabText(i, text);
                                    }});
        }
    }
    return holders;
}

bool KeyCandidate(QChar c) {
    return c.isLetterOrNumber();
}

// The text with an access key on the first free candidate character (word starts first), or
// the plain text when every character is taken.
QString WithFreeKey(const QString& text, QSet<QChar>& used) {
    // Dropping the old mark first lets a duplicate move. With 's' used, "&Save" becomes "S&ave",
    // while "&Save As" becomes "Save &As", as a word start goes first.
    const QString plain = ZelStripAccessKeys(text);
    for (const bool wordStartsOnly : {true, false}) {
        for (qsizetype i = 0; i < plain.size(); ++i) {
            const QChar c = plain[i];
            if (!KeyCandidate(c) || used.contains(c.toLower()))
                continue;
            if (wordStartsOnly && i > 0 && plain[i - 1].isLetterOrNumber())
                continue;
            used.insert(c.toLower());
            QString result = plain.left(i);
            // Literal ampersands were single in the plain text and must be doubled again on both
            // sides of the new mark: with 'f' used, "&Fish && Chips" gives "Fish && &Chips".
            result.replace(u'&', QStringLiteral("&&"));
            QString rest = plain.mid(i);
            rest.replace(u'&', QStringLiteral("&&"));
            return result + u'&' + rest;
        }
    }
    return QString(plain).replace(u'&', QStringLiteral("&&"));
}

} // namespace

QChar ZelAccessKey(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        // A doubled ampersand is skipped as a pair, or its second half would pass for a mark: "A
        // && &B" gives 'b'.
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

QString ZelStripAccessKeys(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The character after an ampersand is copied unseen, which covers both cases: "R&&D &Kit"
        // gives "R&D Kit". A single ampersand at the very end stays.
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        result += text[i];
    }
    return result;
}

void ZelAssignAccessKeys(QWidget* window) {
    if (!window)
        return;
    const QList<TKeyHolder> holders = KeyHolders(window);
    QSet<QChar> used;
    QList<const TKeyHolder*> pending;
    for (const TKeyHolder& holder : holders) {
        const QChar key = ZelAccessKey(holder.Text());
        // The first holder of a key wins. For "&Open", "&Options" and "Print", 'o' stays with the
        // first, and the others become "O&ptions" and "P&rint".
        if (!key.isNull() && !used.contains(key))
            used.insert(key);
        else
            pending.append(&holder);
    }
    for (const TKeyHolder* holder : pending) {
        const QString text = holder->Text();
        const QString keyed = WithFreeKey(text, used);
        if (keyed != text)
            holder->SetText(keyed);
    }
}
