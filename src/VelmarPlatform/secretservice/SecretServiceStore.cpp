#include "VelmarPlatform/secretservice/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

#include "VelmarPlatform/SystemLog.h"

namespace VelmarSecretService {

using VelmarPlatform::SecretStatus;

namespace {

const VelmarPlatform::SystemLog& log() {
    static const VelmarPlatform::SystemLog instance("local.dravenli.velmarix", "SecretService");
    return instance;
}

const SecretSchema* schema() {
    static const SecretSchema instance = {
        schemaName,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &instance;
}

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectDeleter {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct TableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

// The attribute table of a query; the texts stay owned by the caller.
std::unique_ptr<GHashTable, TableDeleter> attributes(const std::string& service, const std::string* account) {
    std::unique_ptr<GHashTable, TableDeleter> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    if (account) g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account->c_str()));
    return table;
}

// The failure as callers show it: the error's code. Its domain and text go to
// the log; they come from the service and never hold the value.
SecretStatus failed(const char* operation, GError* raw) {
    Error error(raw);
    const char* domain = error ? g_quark_to_string(error->domain) : "none";
    const int code = error ? error->code : -1;
    log().error(std::string("Secret Service ") + operation + " failed: " + (domain ? domain : "unknown") + " " +
                std::to_string(code) + ": " + (error && error->message ? error->message : ""));
    return SecretStatus::failure(code);
}

// A proxy of our own for each call, so a keyring daemon that restarted
// meanwhile is met afresh instead of through a stale session.
std::expected<std::unique_ptr<SecretService, ObjectDeleter>, SecretStatus> connect(const char* operation) {
    GError* error = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return std::unexpected(failed(operation, error));
    return std::unique_ptr<SecretService, ObjectDeleter>(service);
}

SecretStatus clear(const char* operation, const std::string& service, const std::string* account) {
    auto proxy = connect(operation);
    if (!proxy) return proxy.error();
    auto query = attributes(service, account);
    GError* error = nullptr;
    const gboolean removed = secret_service_clear_sync(proxy->get(), schema(), query.get(), nullptr, &error);
    if (error) return failed(operation, error);
    return removed ? SecretStatus::success() : SecretStatus::itemNotFound();
}

}  // namespace

SecretStatus SecretServiceStore::save(const std::string& service, const std::string& account, std::string_view value) {
    auto proxy = connect("save");
    if (!proxy) return proxy.error();
    auto query = attributes(service, &account);
    std::unique_ptr<SecretValue, ValueDeleter> secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* error = nullptr;
    // Stores over an item with the same attributes, so a second save replaces the value.
    if (!secret_service_store_sync(proxy->get(), schema(), query.get(), SECRET_COLLECTION_DEFAULT, itemLabel,
                                   secret.get(), nullptr, &error))
        return failed("save", error);
    return SecretStatus::success();
}

std::expected<std::string, SecretStatus> SecretServiceStore::read(const std::string& service,
                                                                  const std::string& account) {
    auto proxy = connect("read");
    if (!proxy) return std::unexpected(proxy.error());
    auto query = attributes(service, &account);
    GError* error = nullptr;
    std::unique_ptr<SecretValue, ValueDeleter> secret(
        secret_service_lookup_sync(proxy->get(), schema(), query.get(), nullptr, &error));
    if (error) return std::unexpected(failed("read", error));
    if (!secret) return std::unexpected(SecretStatus::itemNotFound());
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    return std::string(bytes ? bytes : "", bytes ? length : 0);
}

SecretStatus SecretServiceStore::remove(const std::string& service, const std::string& account) {
    return clear("remove", service, &account);
}

SecretStatus SecretServiceStore::removeAll(const std::string& service) { return clear("remove all", service, nullptr); }

}  // namespace VelmarSecretService
