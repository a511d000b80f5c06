#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Queries a version information block (VS_VERSIONINFO): "\" gives the 52-byte fixed file
// information, "\VarFileInfo\Translation" the language and code-page pairs, and
// "\StringFileInfo\<lang><codepage>\<name>" a version string. Nothing when the path is absent.
std::optional<QByteArray> VerQueryValue(const QByteArray& block, const QString& subBlock);
// A version string of the block, such as "FileVersion", from its first string table.
QString VerQueryString(const QByteArray& block, const QString& name);
