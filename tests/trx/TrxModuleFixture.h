#pragma once

// A small program file and its translation modules in a test folder. The "program" is a
// resource file named without extension, as the programs here are named: it carries string
// tables, the resource-string map, a build identifier and one form.

#include "ZelResModule.h"
#include "ZelTestSupport.h"
#include "ZelTrxDfm.h"
#include "ZelVclTrxTable.h"

#include <QMap>
#include <QString>

inline const QString DemoGuidA = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
inline const QString DemoGuidB = QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");

inline QString DemoFormText(const QString& okCaption = QStringLiteral("OK")) {
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("object MainForm: TMainForm") + crlf + QStringLiteral("  Caption = 'Main'") + crlf +
           QStringLiteral("  ZelTranslatableProps.Strings = (") + crlf +
           QStringLiteral("    'OkButton.Caption'") + crlf + QStringLiteral("    'SaveItem.ShortCut')") +
           crlf + QStringLiteral("  object OkButton: TButton") + crlf + QStringLiteral("    Caption = '") +
           okCaption + u'\'' + crlf + QStringLiteral("    Hint = 'not listed'") + crlf +
           QStringLiteral("  end") + crlf + QStringLiteral("  object SaveItem: TMenuItem") + crlf +
           QStringLiteral("    ShortCut = 16467") + crlf + QStringLiteral("  end") + crlf +
           QStringLiteral("end") + crlf;
}

// The strings by ID; `names` maps IDs to resource-string names (the map "ZEL.DRC").
inline void WriteDemoProgram(const QString& fileName, const QString& guid, const QMap<int, QString>& strings,
                             const QMap<int, QString>& names) {
    QList<TZelResEntry> entries;
    QMap<int, QList<QString>> blocks;
    for (auto it = strings.cbegin(); it != strings.cend(); ++it) {
        auto& block = blocks[it.key() / 16 + 1];
        block.resize(16);
        block[it.key() % 16] = it.value();
    }
    for (auto it = blocks.cbegin(); it != blocks.cend(); ++it)
        entries.append({quint16(RT_STRING), quint16(it.key()), 0, MakeStringBlock(it.value())});
    QString drc;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        drc += QString::number(it.key()) + u'=' + it.value() + QStringLiteral("\r\n");
    SaveRcText(entries, QStringLiteral("ZEL.DRC"), drc);
    if (!guid.isEmpty())
        SaveRcText(entries, QStringLiteral("ZEL_TRX_GUID"), guid);
    entries.append({quint16(RT_RCDATA), QStringLiteral("TMAINFORM"), 0, DfmTextToBinary(DemoFormText())});
    TZelResModule(entries).SaveToFile(fileName);
}

inline const QMap<int, QString> DemoStrings = {
    {4096, QStringLiteral("Hello")},
    {4097, QStringLiteral("%s of %d")},
    {4098, QStringLiteral("Open...")},
    {4099, QStringLiteral("Nobody names me")},
};
inline const QMap<int, QString> DemoNames = {
    {4096, QStringLiteral("Demo_SHello")},
    {4097, QStringLiteral("Demo_SCount")},
    {4098, QStringLiteral("Demo_SOpen")},
};

struct TDemoFolder {
    QString Dir = MakeTestDir(QStringLiteral("trx"));
    QString Program = Dir + QStringLiteral("/demo");
    QString Module = Dir + QStringLiteral("/demo.DEU");

    explicit TDemoFolder(const QString& guid = DemoGuidA) {
        WriteDemoProgram(Program, guid, DemoStrings, DemoNames);
    }

    // Creates demo.DEU from the program.
    void CreateModule() {
        TZelVclTransTable table;
        QString name;
        table.CreateNewTranslation(Program, 0x0407, name);
    }
};

// The entry's values, or nothing when the table has no such entry.
inline std::optional<QString> ValueOf(TZelBaseTransTable& table, const QString& id) {
    if (!table.FindTranID(id))
        return std::nullopt;
    return table.TranValue();
}

// Sets a translation of one entry and posts it.
inline void Translate(TZelBaseTransTable& table, const QString& id, const QString& text) {
    if (!table.FindTranID(id))
        throw std::runtime_error("no entry " + id.toStdString());
    table.Edit();
    table.SetTranslatedValue(text);
    table.Post();
}
