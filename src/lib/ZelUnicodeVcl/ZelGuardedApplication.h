#pragma once

// The Qt application object of a program with windows. No exception leaves Qt's event
// dispatch: one raised by a slot, an event handler, a timer or an action is shown through the
// application's show-exception routine (Application().ShowException) and the event loop goes
// on. Exceptions of other threads are handed over to the main thread and shown there.

#include "ZelSystemInfo.h"

#include <QApplication>

#include <exception>
#include <functional>

class TZelGuardedApplication : public QApplication {
    Q_OBJECT
public:
    TZelGuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the exception being handled (inside a catch block) through the application's
// show-exception routine; one that is not a std::exception is shown as an internal error.
// Never raises.
void ZelShowCurrentException();

// Runs `body`; an exception that leaves it is shown and `failureResult` returned instead.
int ZelRunGuarded(const std::function<int()>& body, int failureResult = 1);

// From any thread: the exception being handled (or `error`) goes to the main thread, which
// shows it through the application's thread-exception routine naming this thread.
void ZelHandOverException(std::exception_ptr error = std::current_exception());
