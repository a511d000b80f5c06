// Writes the seed corpora of the fuzz targets into the folder given (fuzz/corpus): small real
// inputs made with the program's own writers and OpenSSL, containers for the fixed test
// Digital ID. Run by hand when a format changes:  fuzz_make_corpus fuzz/corpus

#include "SealpostBase64.h"
#include "SealpostContainerFormat.h"
#include "SealpostSmimeWrite.h"
#include "ZelCapi.h"
#include "ZelCapiCms.h"
#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"
#include "ZelLXCsvUtils.h"
#include "ZelProgramResources.h"
#include "ZelRegHive.h"
#include "ZelResModule.h"
#include "ZelTestPki.h"
#include "ZelTrxDfm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>

namespace {

// Absolute path of the corpus folder, set once in main before the first Put; each seed's path is
// built from it.
QString Root;

// Writes one seed as Root/target/name and makes the folder if needed. A seed of the same name is
// replaced, but files under other names stay, so a renamed seed leaves its old file behind. A
// short write counts as a failure, and main catches nothing, so a failure here ends the run with
// the seeds written so far left in place.
void Put(const QString& target, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(Root + u'/' + target);
    QFile file(Root + u'/' + target + u'/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + file.fileName().toStdString());
}

// Gives the bare code units, with neither a byte order mark nor a terminating zero. Callers that
// need one add it: two zero bytes after registry strings, FF FE before a UTF-16 file.
QByteArray Utf16Le(const QString& text) {
    return QStringEncoder(QStringEncoder::Utf16LE)(text);
}

// Builds the unsigned, unencrypted payload of a container. Only ActionFile uses fileName and
// content: they become a real file, because BuildContainerPayload takes a path. The folder
// "source" is emptied on each call, so a source file lasts only until the next one, while the
// returned bytes stay valid.
QByteArray Payload(const QString& action, const QString& fileName, const QByteArray& content,
                   const QString& invited = QString()) {
    if (action != ActionFile)
        return BuildContainerPayload(action, QString(), invited);
    const QString source = ZelFuzzEmptyFolder(QStringLiteral("source")) + u'/' + fileName;
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write the source file");
    // Closing flushes what QFile still buffers; otherwise the file could look empty or cut short
    // when it is read by its path.
    file.close();
    return BuildContainerPayload(action, source, invited);
}

// Signs the payload with the test Digital ID and, if asked, encrypts it to that same ID. An empty
// recipient list is what makes a container signed only. The ID's key is the same in every run, so
// a seed written today can still be decrypted later.
QByteArray Container(QByteArray payload, bool encrypted) {
    const TTestCert& id = ZelFuzzTestId();
    QList<X509*> recipients;
    if (encrypted)
        recipients.append(id.Cert());
    return ZelCmsWriteMessage(std::move(payload), {id.Cert(), id.Key()}, recipients);
}

// Collects in a QByteArray what an OpenSSL writer puts into a memory BIO. The callback runs before
// Bio returns, so it may use objects that the caller frees right afterwards.
QByteArray Bio(const std::function<void(BIO*)>& write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data pointer leads into the BIO's own buffer, so the bytes are copied before BIO_free.
    QByteArray out(data, size);
    BIO_free(bio);
    return out;
}

void Containers() {
    const QByteArray text("Quarterly figures, as promised.\r\n");
    const QByteArray file = Payload(ActionFile, QStringLiteral("fuzz.txt"), text);
    const QByteArray odd = Payload(ActionFile, QStringLiteral("fuzz.txt"), "odd");
    const QByteArray invite = Payload(ActionInvite, {}, {}, QStringLiteral("friend@example.org"));
    const QByteArray update = Payload(ActionUpdateCert, {}, {}, QStringLiteral("old@example.org"));
    Put("container", "file-encrypted.sealpost", Container(file, true));
    Put("container", "file-signed.sealpost", Container(file, false));
    Put("container", "odd-encrypted.sealpost", Container(odd, true));
    // The payload-* seeds skip signing and encryption: one letter, then the payload as built.
    Put("container", "payload-file", "P" + file);
    Put("container", "payload-signed", "S" + odd);
    Put("container", "payload-open-file", "O" + file);
    Put("container", "payload-open-invite", "O" + invite);
    Put("container", "payload-open-update", "O" + update);

    // One byte goes before each payload. It is made with QByteArray(1, c) because a zero byte, as
    // in "invite", would end a plain literal at once.
    Put("manifest", "file", QByteArray(1, '\xff') + file);
    Put("manifest", "file-pieces", QByteArray(1, '\x02') + odd);
    Put("manifest", "invite", QByteArray(1, '\x00') + invite);
    Put("manifest", "update", QByteArray(1, '\x07') + update);
    Put("manifest", "path", QByteArray(1, '\x10') + Payload(ActionFile, QStringLiteral("a b.txt"), "x"));

    const QString armour = ArmourBase64Text(TCapiUtilities().Base64Encode(Container(odd, false)));
    Put("base64", "armour.txt", armour.toUtf8());
    QString quoted = QStringLiteral("Here it is:\r\n\r\n");
    // Puts the armour into a reply as mail programs quote it: "AB\r\nCD" becomes "> AB\r\n>
    // CD\r\n". The split relies on CRLF line ends.
    for (const QString& line : armour.split(QStringLiteral("\r\n")))
        quoted += QStringLiteral("> ") + line + QStringLiteral("\r\n");
    Put("base64", "quoted.txt", quoted.toUtf8());
}

void Texts() {
    QString csv;
    // The cells cover what a CSV writer has to quote: a comma, double quotes and a line break
    // inside a value, and also an empty last cell.
    for (const QStringList& row :
         {QStringList{"Name", "Note", "Amount"}, QStringList{"Smith, John", "said \"hi\"", "1.5"},
          QStringList{"Ann", "two\nlines", ""}}) {
        QString line;
        for (const QString& cell : row)
            Csv_AddValue(line, cell);
        csv += line + QStringLiteral("\r\n");
    }
    Put("csv", "written", QByteArray(1, '\0') + csv.toUtf8());
    // Written by hand, since Csv_AddValue is not asked for semicolons here: blanks around a value,
    // a separator and a doubled quote inside quotes, and a last row of two empty cells.
    Put("csv", "semicolons", "\x09Name;Note\r\nx; y \r\n\"a;b\";\"c\"\"d\"\r\n;\r\n");
    Put("csv", "rtf", "\x02{\\rtf1\\ansi {\\b bold}\\par second}\r\nA,B\r\n");

    QString trx;
    // The literal for the translated text is split after \xb6 because a hex escape takes every hex
    // digit that follows, and the "ff" of the word would be read as part of it.
    for (const QStringList& row :
         {QStringList{"TranID", "Context", "TranType", "RefValue", "TranValue", "Comment"},
          QStringList{"SOpen", "RESOURCESTRING", "resourcestring", "Open %s",
                      "%s \xc3\xb6"
                      "ffnen",
                      "note"},
          QStringList{"Form.Caption", "TMainForm", "Caption", " Save... ", "Speichern...", ""},
          QStringList{"Menu.Short", "TMainForm", "ShortCut", "Ctrl+S", "Strg+S", ""},
          QStringList{"__zeltranslator_websaveurl", "Internal", "Internal", "https://example.org/save", "",
                      ""}}) {
        QString line;
        for (const QString& cell : row)
            Csv_AddValue(line, cell);
        trx += line + QStringLiteral("\r\n");
    }
    // The length 4 is given because the literal starts with a zero byte; the other three bytes are
    // the UTF-8 byte order mark.
    Put("trx_csv", "utf8", QByteArray("\0\xEF\xBB\xBF", 4) + trx.toUtf8());
    Put("trx_csv", "utf16-native", "\x01\xFF\xFE" + Utf16Le(trx));

    TRegHiveData hive;
    // This reference leads into the hive and is used only until the next ForceKey, which adds a
    // subkey below it. Keep that order when adding values.
    TRegKeyData& key = hive.ForceKey(QStringLiteral("Software\\Halvane\\Sealpost"));
    // String values hold UTF-16LE with a two-byte terminator: 8 characters give 16 + 2 = 18 bytes.
    key.SetValue({QStringLiteral("MyCertificateThumbprint"), regSz,
                  Utf16Le(QStringLiteral("0123ABCD")) + QByteArray(2, '\0')});
    // Little-endian, so these bytes are the number 10. The length is given because of the zero
    // bytes.
    key.SetValue({QStringLiteral("Top"), regDword, QByteArray("\x0a\x00\x00\x00", 4)});
    // A backslash, a tab and quotes in one value, the characters a text form of the registry has
    // to escape or encode.
    key.SetValue({QStringLiteral("Home"), regExpandSz,
                  Utf16Le(QStringLiteral("%HOME%\\x\t\"q\"")) + QByteArray(2, '\0')});
    key.SetValue({QStringLiteral("Placement"), regBinary, QByteArray("\x2c\x00\x01\xff", 4)});
    // Stays without values, so the seed also has an empty key.
    hive.ForceKey(QStringLiteral("Software\\Halvane\\Sealpost\\MainForm"));
    Put("reghive", "written.reg", hive.Serialize());

    TZelResModule module;
    module.Entries().append(
        {quint16(RT_STRING), quint16(1), 0x409,
         MakeStringBlock({QStringLiteral("First"), QString(), QStringLiteral("Third \xe2\x9c\x93")})});
    // \xfeff is the byte order mark. The literal is split after it because the digits of "16"
    // would otherwise be read as part of the escape.
    module.Entries().append({quint16(RT_RCDATA), QStringLiteral("ZEL.DRC"), 0,
                             Utf16Le(QStringLiteral("\xfeff"
                                                    "16=SOpen\r\n"))});
    // Taken from the program's own resources, so this seed changes when they do.
    module.Entries().append({quint16(RT_VERSION), quint16(1), 0x409, ProgramResModule()->VersionBlock()});
    Put("res", "module.res", module.ToResImage());

    Put("email", "names",
        "\x07John Smith <john@example.org>, \"Doe, Jane\" <JANE@example.org>; jane@example.org");
    // Split after \x01 because the "a" that follows is a hex digit: together they would be the
    // single byte 1A.
    Put("email", "bare",
        "\x01"
        "a@example.org b@example.org,,c@example.org;");
    Put("email", "name-only", "\x03Smith, John");
    Put("email", "quotes", "\x05\"\"\"<x@y>\" <\"q\"@example.org>Ann <ann@example.org>Bob <bob@example.org>");

    Put("fullver", "four", "1.0.0.0");
    Put("fullver", "release", "2.5 r3");
    Put("fullver", "three", " 10.20.30 ");
    // 65535 is the largest value 16 bits can hold.
    Put("fullver", "largest", "65535.65535.65535.65535");
}

void Certificates() {
    const TTestCert& id = ZelFuzzTestId();
    Put("certimport", "cert.der", id.Der());
    Put("certimport", "cert.pem", id.Pem());
    Put("certimport", "cert-and-key.pem", id.Pem() + id.KeyPem());
    // The passphrase is passed with its length, so no callback has to ask for it. Salt and IV are
    // random, so this seed differs after each run even though the key is the same.
    Put("certimport", "key-encrypted.pem", Bio([&id](BIO* bio) {
                                               PEM_write_bio_PKCS8PrivateKey(bio, id.Key(), EVP_aes_256_cbc(),
                                                                             "fuzz", 4, nullptr, nullptr);
                                           }) + id.Pem());
    // The zeros choose OpenSSL's defaults for the ciphers, the iteration counts and the key type.
    PKCS12* p12 = PKCS12_create("fuzz", "Fuzz Test ID", id.Key(), id.Cert(), nullptr, 0, 0, 0, 0, 0);
    Put("certimport", "id.p12", Bio([p12](BIO* bio) { i2d_PKCS12_bio(bio, p12); }));
    PKCS12_free(p12);
}

// Writes each form twice, as text and in binary. The built-in sample covers value kinds that real
// forms may lack: Tag is 5000000000, above the 32-bit limit of 4294967295, and Caption mixes
// quoted text with character codes, giving "It's öl€", a line break and "two". The euro sign
// stands there as #8364, so the text itself stays within Latin-1.
void Forms() {
    const QString sample = QStringLiteral("object SampleForm: TSampleForm\r\n"
                                          "  Left = 100\r\n"
                                          "  Top = -5\r\n"
                                          "  Tag = 5000000000\r\n"
                                          "  Caption = 'It'#39's '#246'l'#8364#13#10'two'\r\n"
                                          "  Visible = True\r\n"
                                          "  PopupMenu = nil\r\n"
                                          "  Anchors = [akLeft, akTop]\r\n"
                                          "  ZelTranslatableProps.Strings = (\r\n"
                                          "    'OkButton.Caption')\r\n"
                                          "  Icon.Data = {\r\n"
                                          "    000102030405}\r\n"
                                          "  Columns = <\r\n"
                                          "    item\r\n"
                                          "      Caption = 'Name'\r\n"
                                          "    end>\r\n"
                                          "  object OkButton: TButton\r\n"
                                          "    Caption = 'OK'\r\n"
                                          "    ShortCut = 16467\r\n"
                                          "  end\r\n"
                                          "  inline Frame: TFrame\r\n"
                                          "  end\r\n"
                                          "end\r\n");
    // The path is fixed at build time, so the source tree must still be there when the tool runs.
    // If the folder is missing, the list is empty and only the sample is written.
    QDir forms(QStringLiteral(SEALPOST_SOURCE_DIR "/src/Sealpost/ui/forms"));
    QStringList texts{sample};
    QStringList names{QStringLiteral("sample")};
    for (const QString& name : forms.entryList({QStringLiteral("*.dfm")}, QDir::Files, QDir::Name)) {
        QFile file(forms.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + name.toStdString());
        // Latin-1 maps each byte to one character and back, so the .txt seed repeats the form file
        // byte for byte.
        texts << QString::fromLatin1(file.readAll());
        names << QFileInfo(name).baseName();
    }
    for (qsizetype i = 0; i < texts.size(); ++i) {
        Put("dfm", names[i] + QStringLiteral(".txt"), QByteArray(1, '\0') + texts[i].toLatin1());
        // A form that DfmTextToBinary rejects is reported and gets no .bin seed; its .txt seed is
        // already written and the loop goes on.
        try {
            Put("dfm", names[i] + QStringLiteral(".bin"), QByteArray(1, '\1') + DfmTextToBinary(texts[i]));
        } catch (const Exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(names[i]), qPrintable(e.Message()));
        }
    }
}

// S/MIME messages for the test Digital ID: one Sealpost writes, the same forwarded inside
// another message, a multipart/signed one, and entities for the target to envelop or sign.
void Smime() {
    const TTestCert& id = ZelFuzzTestId();
    // The literal is split before the last "e" of the word, which would otherwise be read as part
    // of \x9F.
    const QByteArray entity = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n\r\nGr\xC3\xBC\xC3\x9F"
                              "e\r\n--b\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Disposition: attachment; filename*=utf-8''M%C3%A4rz.txt\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\nZmlndXJlcw==\r\n--b--\r\n";
    Put("smime", "entity-enveloped", "E" + entity);
    Put("smime", "entity-signed", "S" + entity);

    const QString source = ZelFuzzEmptyFolder(QStringLiteral("source")) + QStringLiteral("/figures.txt");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write("Quarterly figures\n") < 0)
        throw std::runtime_error("cannot write the source file");
    file.close();
    TSealpostSmimeMessage message;
    message.To = {QString(), QString::fromLatin1(ZelFuzzTestIdEmail)};
    message.Subject = QStringLiteral("Figures");
    message.Text = QStringLiteral("As promised.");
    message.AttachmentPath = source;
    // Serves for both certificate arguments of WriteSmimeMessage, so the test Digital ID's key is
    // enough to open the message.
    const auto self = std::make_shared<TCapiCertificate>(id.Cert(), id.Key());
    QByteArray mail;
    // The message may arrive in several pieces, so the callback appends.
    WriteSmimeMessage(message, self, self, [&mail](const char* d, qint64 n) { mail.append(d, n); });
    Put("smime", "sealpost.eml", mail);
    Put("smime", "forwarded.eml",
        "From: other@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"f\"\n\n"
        "--f\nContent-Type: text/plain\n\nBelow.\n--f\nContent-Type: message/rfc822\n\n" +
            mail + "\n--f--\n");

    // The signature covers exactly the bytes of entity, so the same bytes must stand unchanged
    // between the boundaries below. The CRLF before "--s" belongs to the boundary, not to the
    // signed part; the one that ends entity is signed.
    TZelCmsDetachedSigner signer({id.Cert(), id.Key()}, {});
    signer.Write(entity.constData(), entity.size());
    const QByteArray signature = signer.Finish();
    Put("smime", "multipart-signed.eml",
        QByteArray("From: fuzz@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/signed; "
                   "protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=\"s\"\r\n\r\n"
                   "--s\r\n") +
            entity +
            "\r\n--s\r\nContent-Type: application/pkcs7-signature; name=smime.p7s\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            signature.toBase64() + "\r\n--s--\r\n");
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_corpus FOLDER\n");
        return 2;
    }
    // Made absolute before ZelFuzzInit sets the process up, so that the seeds go where the caller
    // meant.
    Root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // Has to come before the writers: they use the scratch folders, the test Digital ID and the
    // program's resources.
    ZelFuzzInit();
    Containers();
    Texts();
    Certificates();
    Forms();
    Smime();
    return 0;
}
