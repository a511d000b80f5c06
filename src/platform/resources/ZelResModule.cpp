/*
 * Reads resource modules into a flat list of entries and writes such a list back in the .res
 * format. A file goes through ReadElfSection first; when that finds no section, the whole file is
 * taken as a .res image, and either way ParseRes cuts the bytes into entries. Look-ups walk the
 * list from the front and keep no index, so the order of the entries decides between equal ones.
 * ParseRes and ToResImage must agree on the layout of an entry: two sizes, type, name, padding,
 * sixteen fixed bytes, data, padding. Malformed input ends in BadFormat.
 */
#include "ZelResModule.h"

#include "ZelExceptions.h"
#include "ZelFileWrite.h"

#include <QFile>
#include <QtEndian>

#include <elf.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char SectionName[] = ".zelres";

quint16 U16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 U32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// Rounds up to a multiple of four: 5 gives 8, while 8 stays 8.
qsizetype Align4(qsizetype n) {
    return (n + 3) & ~qsizetype(3);
}

[[noreturn]] void BadFormat(const QString& fileName) {
    throw EOSError(ENOEXEC, EOSError(ENOEXEC).Message() + QStringLiteral("\r\n") + fileName);
}

// Reads a type or name field; returns false when it runs past the end.
bool ReadId(const QByteArray& image, qsizetype& at, qsizetype end, TZelResId& id) {
    // Each read is checked against `end` first, since U16 itself checks nothing.
    if (at + 2 > end)
        return false;
    // The unit 0xFFFF marks a number, which follows it: FF FF 0A 00 is the number 10. Anything
    // else is the first unit of a zero-terminated UTF-16 text.
    if (U16(image, at) == 0xFFFF) {
        if (at + 4 > end)
            return false;
        id = U16(image, at + 2);
        at += 4;
        return true;
    }
    QString text;
    while (true) {
        if (at + 2 > end)
            return false;
        const quint16 c = U16(image, at);
        at += 2;
        // `at` is already past the terminator here, so the caller goes on right behind the field.
        if (c == 0)
            break;
        text += QChar(c);
    }
    id = text;
    return true;
}

// The counterpart of ReadId. Texts are put in upper case on the way out, so "ab" is written as 41
// 00 42 00 00 00.
void WriteId(QByteArray& out, const TZelResId& id) {
    if (const auto* number = std::get_if<quint16>(&id)) {
        out += QByteArray("\xFF\xFF", 2);
        const quint16 le = qToLittleEndian(*number);
        out.append(reinterpret_cast<const char*>(&le), 2);
        return;
    }
    const QString text = std::get<QString>(id).toUpper();
    for (QChar c : text) {
        const quint16 le = qToLittleEndian(c.unicode());
        out.append(reinterpret_cast<const char*>(&le), 2);
    }
    out.append(2, '\0');
}

// The size of T decides how many bytes are written, so callers name the type explicitly.
template <typename T> void Append(QByteArray& out, T value) {
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// A number and a text never match, not even 10 and "10". Texts are compared without regard to case
// because ReadId keeps them as the file spells them.
bool SameId(const TZelResId& a, const TZelResId& b) {
    if (a.index() != b.index())
        return false;
    if (const auto* number = std::get_if<quint16>(&a))
        return *number == std::get<quint16>(b);
    return std::get<QString>(a).compare(std::get<QString>(b), Qt::CaseInsensitive) == 0;
}

// The bytes of the ".zelres" section of an ELF file, or nothing when the file has none.
std::optional<QByteArray> ReadElfSection(QFile& file) {
    Elf64_Ehdr header{};
    if (!file.seek(0) || file.read(reinterpret_cast<char*>(&header), sizeof header) != sizeof header)
        return std::nullopt;
    // The table is read straight into an array of Elf64_Shdr, so the entry size in the file must
    // equal that of the struct. The index check keeps the access to the name section in range and
    // also turns away a file with no sections.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    QList<Elf64_Shdr> sections(header.e_shnum);
    const qint64 tableSize = qint64(header.e_shnum) * qint64(sizeof(Elf64_Shdr));
    if (!file.seek(qint64(header.e_shoff)) ||
        file.read(reinterpret_cast<char*>(sections.data()), tableSize) != tableSize)
        return std::nullopt;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (!file.seek(qint64(names.sh_offset)))
        return std::nullopt;
    const QByteArray nameTable = file.read(qint64(names.sh_size));
    for (const Elf64_Shdr& section : sections) {
        // An offset outside the name table would make the comparison below read foreign memory.
        // Inside it, strcmp stops at the latest at the zero that QByteArray keeps behind its data.
        if (section.sh_name >= quint64(nameTable.size()))
            continue;
        if (std::strcmp(nameTable.constData() + section.sh_name, SectionName) != 0)
            continue;
        // A NOBITS section takes no space in the file, so its offset and size describe no bytes
        // that could be read.
        if (section.sh_type == SHT_NOBITS || !file.seek(qint64(section.sh_offset)))
            return std::nullopt;
        QByteArray data = file.read(qint64(section.sh_size));
        if (data.size() != qsizetype(section.sh_size))
            return std::nullopt;
        return data;
    }
    return std::nullopt;
}

// The 32 bytes are the two sizes (8), a numeric type and name (4 each) and the fixed fields (16).
bool LooksLikeResImage(const QByteArray& data) {
    // A .res file starts with an empty entry: data size 0, header size 32.
    return data.size() >= 32 && U32(data, 0) == 0 && U32(data, 4) == 32;
}

// Parses a .res image; nullopt when it is not well formed.
std::optional<QList<TZelResEntry>> ParseRes(const QByteArray& image) {
    QList<TZelResEntry> entries;
    qsizetype at = 0;
    const qsizetype end = image.size();
    // Fewer than eight bytes left over at the end are ignored, and an empty image gives an empty
    // list rather than a failure.
    while (at + 8 <= end) {
        const quint32 dataSize = U32(image, at);
        const quint32 headerSize = U32(image, at + 4);
        // The sum is made in 64 bits, so two large 32-bit sizes cannot wrap round and pass the
        // check. The lower bound on the header size also makes sure that every turn moves forward.
        if (headerSize < 16 || qint64(at) + headerSize + dataSize > end)
            return std::nullopt;
        const qsizetype headerEnd = at + headerSize;
        qsizetype p = at + 8;
        TZelResEntry entry;
        // Both fields are bounded by the header, so a text without its terminator is refused
        // instead of running on into the data.
        if (!ReadId(image, p, headerEnd, entry.Type) || !ReadId(image, p, headerEnd, entry.Name))
            return std::nullopt;
        // The fixed fields start on a four-byte boundary counted from the start of the entry. With
        // type 10 and name "AB" the fields end at 8 + 4 + 6 = 18, so the fixed part starts at 20
        // and the header is 36 bytes long.
        p = at + Align4(p - at);
        if (p + 16 > headerEnd)
            return std::nullopt;
        // The language follows the data version (4 bytes) and the memory flags (2 bytes).
        entry.Language = U16(image, p + 6);
        entry.Data = image.mid(headerEnd, dataSize);
        // The empty leading entry is dropped here and written afresh by ToResImage, so loading and
        // saving do not pile up such entries.
        const bool isPlaceholder = dataSize == 0 && std::holds_alternative<quint16>(entry.Type) &&
                                   std::get<quint16>(entry.Type) == 0;
        if (!isPlaceholder)
            entries.append(std::move(entry));
        // The padding after the data is not part of the data size: a 32-byte header with 5 bytes
        // of data ends at 37, and the next entry starts at 40. The last entry may lack its
        // padding, as the loop then simply ends.
        at = Align4(headerEnd + dataSize);
    }
    return entries;
}

} // namespace

TZelResModule::TZelResModule(QList<TZelResEntry> entries) : FEntries(std::move(entries)) {}

QString TZelResModule::ProgramFileName() {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

std::shared_ptr<TZelResModule> TZelResModule::LoadDataFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        // An error must carry a code other than 0, so ENOENT stands in when errno is not set.
        const int code = errno != 0 ? errno : ENOENT;
        throw EOSError(code, EOSError(code).Message() + QStringLiteral("\r\n") + fileName);
    }
    std::optional<QByteArray> image = ReadElfSection(file);
    if (!image) {
        file.seek(0);
        // Peeking leaves the position at the start, so that readAll below gets the whole image. An
        // ELF file without the section fails this test, because its first four bytes are not zero.
        const QByteArray head = file.peek(32);
        if (!LooksLikeResImage(head))
            BadFormat(fileName);
        image = file.readAll();
    }
    auto entries = ParseRes(*image);
    if (!entries)
        BadFormat(fileName);
    auto module = std::make_shared<TZelResModule>(std::move(*entries));
    module->FFileName = fileName;
    return module;
}

TZelResModule TZelResModule::FromResImage(const QByteArray& image) {
    // An image from memory must begin with the empty entry, so one shorter than 32 bytes, even an
    // empty one, raises.
    auto entries = LooksLikeResImage(image) ? ParseRes(image) : std::nullopt;
    if (!entries)
        BadFormat(QString());
    return TZelResModule(std::move(*entries));
}

// The result points into the entry list, so it is good only until the list is changed or the
// module goes away.
const TZelResEntry* TZelResModule::Find(const TZelResId& type, const TZelResId& name,
                                        std::optional<quint16> language) const {
    for (const TZelResEntry& entry : FEntries)
        if (SameId(entry.Type, type) && SameId(entry.Name, name) &&
            (!language || entry.Language == *language))
            return &entry;
    return nullptr;
}

QString TZelResModule::RcText(const QString& name) const {
    const TZelResEntry* entry = Find(quint16(RT_RCDATA), name);
    if (!entry)
        return {};
    // The size is in bytes and the text in 16-bit units; an odd last byte is left out.
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(entry->Data.constData()),
                                      entry->Data.size() / 2);
    if (text.size() >= 2 && text.front() == QChar(0xFEFF))
        text.remove(0, 1);
    return text;
}

QMap<int, QString> TZelResModule::StringTables() const {
    QMap<int, QString> strings;
    for (const TZelResEntry& entry : FEntries) {
        if (!std::holds_alternative<quint16>(entry.Type) || std::get<quint16>(entry.Type) != RT_STRING ||
            !std::holds_alternative<quint16>(entry.Name))
            continue;
        // Block n holds the IDs from (n - 1) * 16 on: block 7 holds 96 to 111. LoadString does the
        // reverse.
        const int first = (int(std::get<quint16>(entry.Name)) - 1) * 16;
        qsizetype at = 0;
        // A block that is cut short gives the strings before the cut, and the other blocks are
        // still read. When several blocks hold the same ID, as with two languages, the last one
        // stays in the map, whereas LoadString takes the first.
        for (int i = 0; i < 16 && at + 2 <= entry.Data.size(); ++i) {
            const quint16 length = U16(entry.Data, at);
            at += 2;
            if (at + 2 * qsizetype(length) > entry.Data.size())
                break;
            if (length > 0)
                strings.insert(first + i,
                               QString::fromUtf16(
                                   reinterpret_cast<const char16_t*>(entry.Data.constData() + at), length));
            at += 2 * qsizetype(length);
        }
    }
    return strings;
}

std::optional<QString> TZelResModule::LoadString(int id) const {
    const TZelResEntry* entry = nullptr;
    for (const TZelResEntry& e : FEntries)
        if (std::holds_alternative<quint16>(e.Type) && std::get<quint16>(e.Type) == RT_STRING &&
            std::holds_alternative<quint16>(e.Name) && std::get<quint16>(e.Name) == id / 16 + 1) {
            entry = &e;
            break;
        }
    if (!entry)
        return std::nullopt;
    qsizetype at = 0;
    // The strings have no fixed size, so the ones before must be stepped over. ID 100 is in block
    // 100 / 16 + 1 = 7 at position 4, behind four others.
    for (int i = 0; i <= id % 16; ++i) {
        if (at + 2 > entry->Data.size())
            return std::nullopt;
        const quint16 length = U16(entry->Data, at);
        at += 2;
        if (at + 2 * qsizetype(length) > entry->Data.size())
            return std::nullopt;
        // An empty slot cannot be told from a string that was never defined, so it counts as
        // absent.
        if (i == id % 16)
            return length == 0
                       ? std::nullopt
                       : std::optional<QString>(QString::fromUtf16(
                             reinterpret_cast<const char16_t*>(entry->Data.constData() + at), length));
        at += 2 * qsizetype(length);
    }
    // Reached only for a negative ID with a remainder below zero, such as -5, for which the loop
    // does not run.
    return std::nullopt;
}

// The first such entry is taken, whatever its name and language.
QByteArray TZelResModule::VersionBlock() const {
    for (const TZelResEntry& entry : FEntries)
        if (std::holds_alternative<quint16>(entry.Type) && std::get<quint16>(entry.Type) == RT_VERSION)
            return entry.Data;
    return {};
}

QByteArray TZelResModule::ToResImage() const {
    QByteArray out;
    auto appendEntry = [&out](const TZelResEntry& entry) {
        QByteArray header;
        WriteId(header, entry.Type);
        WriteId(header, entry.Name);
        // The 8 stands for the two size fields, which are written to `out` only later but count
        // for the alignment. Type 10 and name "AB" make 8 + 10 = 18, so two zero bytes follow.
        header.append((4 - (8 + header.size()) % 4) % 4, '\0');
        Append<quint32>(header, 0);      // data version
        Append<quint16>(header, 0x1030); // memory flags
        Append<quint16>(header, entry.Language);
        Append<quint32>(header, 0); // version
        Append<quint32>(header, 0); // characteristics
        Append<quint32>(out, quint32(entry.Data.size()));
        // The header size includes the two size fields themselves.
        Append<quint32>(out, quint32(8 + header.size()));
        out += header;
        out += entry.Data;
        out.append((4 - out.size() % 4) % 4, '\0');
    };
    // This entry comes to exactly the 32 bytes that LooksLikeResImage asks for; without it the
    // image could not be loaded again.
    appendEntry(TZelResEntry{quint16(0), quint16(0), 0, {}});
    for (const TZelResEntry& entry : FEntries)
        appendEntry(entry);
    return out;
}

void TZelResModule::SaveToFile(const QString& fileName) const {
    ZelReplaceFile(fileName, ToResImage());
}

// Each string is its length in 16-bit units followed by the units, with no terminator. Missing
// positions become a zero length: a list with only "Hi" gives 2 + 4 + 15 * 2 = 36 bytes. Strings
// beyond the sixteenth are ignored.
QByteArray MakeStringBlock(const QList<QString>& sixteen) {
    QByteArray block;
    for (int i = 0; i < 16; ++i) {
        const QString s = i < sixteen.size() ? sixteen[i] : QString();
        Append<quint16>(block, quint16(s.size()));
        block.append(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    }
    return block;
}
