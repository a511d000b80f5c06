#pragma once

// Running the built sealpost-cli in a test, and what to print when its result is not the one
// expected.

#include "ZelTestSupport.h"

#include <QByteArray>
#include <QStringList>

#include <string>

inline TProcessResult Cli(const QStringList& args) {
    return RunProcess(BuiltProgram("sealpost-cli"), args);
}

inline std::string Describe(const TProcessResult& r) {
    return ("exit " + QByteArray::number(r.ExitCode) + "\nout: " + r.Out + "\nerr: " + r.Err).toStdString();
}
