#include "ZelLXRegistryForms.h"

#include "ZelExceptions.h"

#include <QVariant>
#include <QWidget>

namespace {

ZEL_RESOURCESTRING(SFormNotAssigned, "Form not assigned.");

const QString TopName = QStringLiteral("Top");
const QString LeftName = QStringLiteral("Left");
const QString PlacementName = QStringLiteral("WindowPlacement");

// Forms have no designed-position switch of their own here; the mark tells a form base not
// to centre the window once a saved position applies.
void UseDesignedPosition(QWidget* form) {
    form->setProperty("Position", QStringLiteral("poDesigned"));
}

} // namespace

TZelWindowPlacement GetWindowPlacement(const QWidget* form) {
    TZelWindowPlacement p;
    const Qt::WindowStates state = form->windowState();
    const QRect normal = form->normalGeometry();
    p.NormalPosition = normal.isValid() ? normal : form->geometry();
    if (state & Qt::WindowMinimized) {
        p.ShowCmd = SW_SHOWMINIMIZED;
        if (state & Qt::WindowMaximized)
            p.Flags |= WPF_RESTORETOMAXIMIZED;
    } else if (state & Qt::WindowMaximized) {
        p.ShowCmd = SW_SHOWMAXIMIZED;
    }
    return p;
}

void SetWindowPlacement(QWidget* form, const TZelWindowPlacement& p) {
    form->setWindowState(Qt::WindowNoState);
    if (p.NormalPosition.isValid())
        form->setGeometry(p.NormalPosition);
    switch (p.ShowCmd) {
    case SW_SHOWMAXIMIZED:
        form->setWindowState(Qt::WindowMaximized);
        break;
    case SW_SHOWMINIMIZED:
        // A window never comes back minimised; one that was maximised before comes back so.
        if (p.Flags & WPF_RESTORETOMAXIMIZED)
            form->setWindowState(Qt::WindowMaximized);
        break;
    default:
        break;
    }
}

void SaveFormPlacement(TZelRegistryLX& registry, QWidget* form) {
    ZelAssert(form, SFormNotAssigned.Text());
    if (FormSizeFixed(form)) {
        registry.WriteInteger(TopName, form->y());
        registry.WriteInteger(LeftName, form->x());
        return;
    }
    const QByteArray bytes = GetWindowPlacement(form).ToBytes();
    registry.WriteBinaryData(PlacementName, bytes.constData(), int(bytes.size()));
}

void LoadFormPlacement(TZelRegistryLX& registry, QWidget* form) {
    ZelAssert(form, SFormNotAssigned.Text());
    if (FormSizeFixed(form)) {
        if (registry.ValueExists(TopName) || registry.ValueExists(LeftName)) {
            UseDesignedPosition(form);
            const int top = registry.ReadIntegerDef(TopName, form->y());
            const int left = registry.ReadIntegerDef(LeftName, form->x());
            form->move(left, top);
        }
        return;
    }
    // A placement that is not a 44-byte binary record (written by something else, or cut
    // short) is passed over: the form keeps its own position and the next save replaces it.
    if (registry.ValueExists(PlacementName) && registry.GetDataType(PlacementName) == regBinary &&
        registry.GetDataSize(PlacementName) == TZelWindowPlacement::Size) {
        UseDesignedPosition(form);
        QByteArray bytes(TZelWindowPlacement::Size, '\0');
        registry.ReadBinaryData(PlacementName, bytes.data(), int(bytes.size()));
        TZelWindowPlacement placement = TZelWindowPlacement::FromBytes(bytes);
        placement.Length = TZelWindowPlacement::Size;
        SetWindowPlacement(form, placement);
    }
}

bool FormSizeFixed(const QWidget* form) {
    const QVariant style = form->property("BorderStyle");
    if (style.isValid()) {
        const int value = style.toInt();
        return value == bsNone || value == bsSingle || value == bsDialog || value == bsToolWindow;
    }
    return form->minimumSize() == form->maximumSize();
}
