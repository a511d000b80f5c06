#pragma once

// The main window as the tests of its commands start it (the main-window tests only: it needs
// Qt Test, which the other programs sharing MainWindowFixture.h do not link).

#include "SealpostMainFrm.h"
#include "ZelApplication.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The main window, shown and made the application's main form, its address book read.
inline std::unique_ptr<TSealpostMainForm> ShowMainForm() {
    auto form = std::make_unique<TSealpostMainForm>();
    Application().SetMainForm(form.get());
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->WaitForAddressBook();
    return form;
}
