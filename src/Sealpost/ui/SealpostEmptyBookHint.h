#pragma once

// What an empty address book shows inside its list: what to do first, each step a link to its
// command. The links are internal anchors (never web addresses), reached with Tab and followed
// with Enter; screen readers hear each as a link they can press.

#include <QFrame>

class QAbstractScrollArea;
class QLabel;

class TSealpostEmptyBookHint : public QFrame {
    Q_OBJECT
public:
    // Lies over the list's viewport and follows its size; hidden until shown.
    explicit TSealpostEmptyBookHint(QAbstractScrollArea* list, QWidget* parent);

    QLabel* HeadingLbl = nullptr;
    // "Get your Digital ID" and "Add a correspondent's Digital ID".
    QLabel* YourDigitalIDLink = nullptr;
    QLabel* AddCorrespondentLink = nullptr;

signals:
    void YourDigitalIDChosen();
    void AddCorrespondentChosen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place();
    QAbstractScrollArea* FList;
};
