#pragma once

// The scripted modal handler for GoogleTest programs: failures become test failures. Only test
// programs include this header.

#include "ZelModalScript.h"

#include <gtest/gtest.h>

class TZelTestModalScript : public TZelModalScript {
public:
    TZelTestModalScript()
        : TZelModalScript([](const QString& message) { ADD_FAILURE() << message.toStdString(); }) {}
};
