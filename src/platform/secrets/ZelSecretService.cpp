#include "ZelSecretService.h"

#include "ZelCapiWipe.h"

#include <QByteArray>
#include <QFileInfo>

#include <libsecret/secret.h>

#include <cstring>
#include <memory>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

// Whether a session bus is there to be asked: libsecret would otherwise try to start one.
bool SessionBusRunning() {
    // The bus is known either by its address in the environment or by the socket "bus" in the
    // user's runtime folder.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

// A schema and its attributes in the forms libsecret takes; every attribute is a string.
class TSchema {
public:
    // The schema and the hash table hold bare pointers into FName, FKeys and FValues, so these
    // must stay unchanged for as long as the object lives.
    TSchema(const QString& name, const QMap<QString, QString>& attributes) : FName(name.toUtf8()) {
        FSchema.name = FName.constData();
        FSchema.flags = SECRET_SCHEMA_NONE;
        FTable = g_hash_table_new(g_str_hash, g_str_equal);
        int i = 0;
        // A SecretSchema has 32 attribute slots and its list ends with a null name, so at most 31
        // attributes go in.
        for (auto it = attributes.constBegin(); it != attributes.constEnd() && i < 31; ++it, ++i) {
            FKeys << it.key().toUtf8();
            FValues << it.value().toUtf8();
        }
        for (int k = 0; k < FKeys.size(); ++k) {
            FSchema.attributes[k].name = FKeys[k].constData();
            FSchema.attributes[k].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
            g_hash_table_insert(FTable, const_cast<char*>(FKeys[k].constData()),
                                const_cast<char*>(FValues[k].constData()));
        }
        FSchema.attributes[FKeys.size()].name = nullptr;
    }
    // The table was made without destroy functions, so this frees the table but not the strings,
    // which belong to the lists.
    ~TSchema() { g_hash_table_unref(FTable); }
    // A copy would release the same table a second time.
    TSchema(const TSchema&) = delete;
    TSchema& operator=(const TSchema&) = delete;

    const SecretSchema* Schema() const { return &FSchema; }
    GHashTable* Attributes() const { return FTable; }

private:
    QByteArray FName;
    QList<QByteArray> FKeys, FValues;
    SecretSchema FSchema{};
    GHashTable* FTable;
};

} // namespace

TZelSecretLookup ZelSecretLookup(const QString& schema, const QMap<QString, QString>& attributes,
                                 TCapiSecret& secret) {
    if (!SessionBusRunning())
        return TZelSecretLookup::Unavailable;
    const TSchema s(schema, attributes);
    GError* error = nullptr;
    gchar* found = secret_password_lookupv_sync(s.Schema(), s.Attributes(), nullptr, &error);
    // A null result alone means that nothing matched; only the error tells a failed service from a
    // missing secret.
    if (error) {
        g_error_free(error);
        return TZelSecretLookup::Unavailable;
    }
    if (!found)
        return TZelSecretLookup::NotFound;
    secret = TCapiSecret(found, std::strlen(found));
    secret_password_free(found); // wipes it
    return TZelSecretLookup::Found;
}

bool ZelSecretStore(const QString& schema, const QMap<QString, QString>& attributes, const QString& label,
                    const TCapiSecret& secret) {
    if (!SessionBusRunning())
        return false;
    const TSchema s(schema, attributes);
    // libsecret takes the secret as a C string.
    std::unique_ptr<char[]> text(new char[secret.Size() + 1]);
    std::memcpy(text.get(), secret.Data(), secret.Size());
    text[secret.Size()] = '\0';
    GError* error = nullptr;
    const bool stored = secret_password_storev_sync(s.Schema(), s.Attributes(), SECRET_COLLECTION_DEFAULT,
                                                    label.toUtf8().constData(), text.get(), nullptr, &error);
    CapiSecureWipe(text.get(), secret.Size() + 1);
    if (error)
        g_error_free(error);
    return stored && !error;
}

bool ZelSecretClear(const QString& schema, const QMap<QString, QString>& attributes) {
    if (!SessionBusRunning())
        return false;
    const TSchema s(schema, attributes);
    GError* error = nullptr;
    // The returned value is not needed: false without an error only means that there was nothing
    // to remove, which counts as success.
    secret_password_clearv_sync(s.Schema(), s.Attributes(), nullptr, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    return true;
}

void ZelKeepSecretsOutOfCoreDumps() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
