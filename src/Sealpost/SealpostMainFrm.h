#pragma once

#include <QMainWindow>

// The main window: the user's address book of Digital IDs and the menu of commands.
class TSealpostMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TSealpostMainForm(QWidget* parent = nullptr);
};
