#include "ZelAccessKeys.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QScopeGuard>
#include <QSet>
#include <QStackedWidget>
#include <QString>
#include <QTabBar>
#include <QTabWidget>

#include <functional>

namespace {

// A control that shows a caption with an access key.
struct TKeyHolder {
    std::function<QString()> Text;
    std::function<void(const QString&)> SetText;
    // The page of a stacked widget (a tab, a wizard page) it shows on; null: on every page.
    const QWidget* Page = nullptr;
};

// The page of a stacked widget that holds the widget, the innermost one; null when none does.
const QWidget* PageOf(const QWidget* widget, const QWidget* window) {
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget())
        if (qobject_cast<const QStackedWidget*>(w->parentWidget()))
            return w;
    return nullptr;
}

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
        if (widget->window() != window || !ShownInWindow(widget, window))
            continue;
        const qsizetype before = holders.size();
        // Whatever the widget adds is on its page.
        const auto onPage = qScopeGuard([&holders, before, page = PageOf(widget, window)] {
            for (qsizetype i = before; i < holders.size(); ++i)
                holders[i].Page = page;
        });
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // The buttons inside other controls (scroll arrows, tab scrollers) have no caption.
            if (!button->text().isEmpty() && !qobject_cast<QTabBar*>(button->parentWidget()))
                holders.append({[button] { return button->text(); },
                                [button](const QString& text) {
                                    button->setText(text);
                                }});
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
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
    // Keys are unique among what shows together: what shows on every page, and one page of a
    // stacked widget (a tab) at a time; two pages may use the same key, as only one shows.
    const QList<TKeyHolder> holders = KeyHolders(window);
    QSet<QChar> everywhere; // the keys of what shows on every page
    QMap<const QWidget*, QSet<QChar>> onPage;
    QSet<QChar> onAnyPage;
    QList<const TKeyHolder*> pending;
    for (const TKeyHolder& holder : holders) {
        if (holder.Page)
            continue;
        const QChar key = ZelAccessKey(holder.Text());
        if (!key.isNull() && !everywhere.contains(key))
            everywhere.insert(key);
        else
            pending.append(&holder);
    }
    for (const TKeyHolder& holder : holders) {
        if (!holder.Page)
            continue;
        QSet<QChar>& used = onPage[holder.Page];
        const QChar key = ZelAccessKey(holder.Text());
        if (!key.isNull() && !everywhere.contains(key) && !used.contains(key)) {
            used.insert(key);
            onAnyPage.insert(key);
        } else {
            pending.append(&holder);
        }
    }
    for (const TKeyHolder* holder : pending) {
        const QString text = holder->Text();
        QString keyed;
        if (!holder->Page) {
            // Free on every page too.
            QSet<QChar> used = everywhere + onAnyPage;
            keyed = WithFreeKey(text, used);
            everywhere = used - onAnyPage;
        } else {
            QSet<QChar>& page = onPage[holder->Page];
            QSet<QChar> used = everywhere + page;
            keyed = WithFreeKey(text, used);
            page = used - everywhere;
            onAnyPage += page;
        }
        if (keyed != text)
            holder->SetText(keyed);
    }
}
