#pragma once

// TZelHotLabel: a label that lights up under the mouse like a link. When the mouse enters it
// shows the hot colour and the hot cursor (remembering its own), when it leaves it restores
// both; a click reports itself and then opens the web link, when one is set, through the safe
// URL opener.
//
// It is a control of its own for the keyboard too: Tab reaches it, a focus frame shows where
// the focus is, Enter or Space clicks it (and not the dialog's default button), and assistive
// technology sees a link that can be pressed.

#include <QColor>
#include <QLabel>

class TZelHotLabel : public QLabel {
    Q_OBJECT
public:
    explicit TZelHotLabel(QWidget* parent = nullptr);

    const QColor& HotColor() const { return FHotColor; }
    void SetHotColor(const QColor& color) { FHotColor = color; }
    Qt::CursorShape HotCursor() const { return FHotCursor; }
    void SetHotCursor(Qt::CursorShape cursor) { FHotCursor = cursor; }
    const QString& WebLink() const { return FWebLink; }
    void SetWebLink(const QString& url) { FWebLink = url; }
    // The font colour (the palette's window-text colour).
    QColor FontColor() const;
    void SetFontColor(const QColor& color);
    bool IsHot() const { return FHot; }

    // What the mouse does, as the label sees it (tests call these too).
    void MouseEnter();
    void MouseLeave();
    void Click();

signals:
    void MouseEntered();
    void MouseLeft();
    void Clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor FHotColor = QColor(0, 0, 255);
    Qt::CursorShape FHotCursor = Qt::PointingHandCursor;
    QString FWebLink;
    bool FHot = false;
    QColor FSavedColor;
    QCursor FSavedCursor;
};
