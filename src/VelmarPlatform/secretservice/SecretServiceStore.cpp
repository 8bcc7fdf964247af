#include "VelmarPlatform/secretservice/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <optional>
#include <thread>

#include "VelmarPlatform/SystemLog.h"

namespace VelmarSecretService {

using VelmarPlatform::SecretStatus;

namespace {

static_assert(timedOutCode == G_IO_ERROR_TIMED_OUT);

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

// Cancels the call's cancellable once its bound has run out, from a thread of
// its own: the calling thread sits in libsecret's loop meanwhile. While a
// prompt waits for the user the clock stands; the bound starts again after it.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds bound) : bound_(bound), cancellable_(g_cancellable_new()) {
        current_ = this;
        timer_ = std::thread([this] { watch(); });
    }
    ~Deadline() {
        finish();
        current_ = nullptr;
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // The deadline of the call on this thread, if one runs.
    static Deadline* current() { return current_; }
    GCancellable* cancellable() const { return cancellable_; }
    std::chrono::milliseconds bound() const { return bound_; }
    // Whether the bound ran out; ends the timer.
    bool expired() {
        finish();
        return expired_;
    }
    void prompting(bool on) {
        {
            std::lock_guard lock(mutex_);
            prompting_ = on;
            start_ = std::chrono::steady_clock::now();
        }
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (prompting_) {
                changed_.wait(lock);
            } else if (std::chrono::steady_clock::now() >= start_ + bound_) {
                expired_ = true;
                g_cancellable_cancel(cancellable_);
                return;
            } else {
                changed_.wait_until(lock, start_ + bound_);
            }
        }
    }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (timer_.joinable()) timer_.join();
    }

    static thread_local Deadline* current_;
    const std::chrono::milliseconds bound_;
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool done_ = false;
    bool prompting_ = false;
    bool expired_ = false;
    std::thread timer_;
};

thread_local Deadline* Deadline::current_ = nullptr;

// The service proxy with its prompts told to the call's deadline. libsecret
// runs a sync call's work on the calling thread, so the prompt finds the
// deadline there.
struct BoundedService {
    SecretService parent;
};
struct BoundedServiceClass {
    SecretServiceClass parent;
};

SecretServiceClass* parentClass = nullptr;

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* type, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data) {
    if (auto* deadline = Deadline::current()) deadline->prompting(true);
    parentClass->prompt_async(self, prompt, type, cancellable, callback, data);
}

GVariant* promptFinish(SecretService* self, GAsyncResult* result, GError** error) {
    if (auto* deadline = Deadline::current()) deadline->prompting(false);
    return parentClass->prompt_finish(self, result, error);
}

GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable, const GVariantType* type,
                     GError** error) {
    auto* deadline = Deadline::current();
    if (deadline) deadline->prompting(true);
    GVariant* answer = parentClass->prompt_sync(self, prompt, cancellable, type, error);
    if (deadline) deadline->prompting(false);
    return answer;
}

void boundedServiceClassInit(gpointer klass, gpointer) {
    parentClass = static_cast<SecretServiceClass*>(g_type_class_peek_parent(klass));
    auto* service = static_cast<SecretServiceClass*>(klass);
    service->prompt_async = promptAsync;
    service->prompt_finish = promptFinish;
    service->prompt_sync = promptSync;
}

GType boundedServiceType() {
    static const GType type = g_type_register_static_simple(
        SECRET_TYPE_SERVICE, "VelmarixBoundedSecretService", sizeof(BoundedServiceClass), boundedServiceClassInit,
        sizeof(BoundedService), nullptr, GTypeFlags(0));
    return type;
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
using Proxy = std::unique_ptr<SecretService, ObjectDeleter>;

// The attribute table of a query; the texts stay owned by the caller.
std::unique_ptr<GHashTable, TableDeleter> attributes(const std::string& service, const std::string* account) {
    std::unique_ptr<GHashTable, TableDeleter> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    if (account) g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account->c_str()));
    return table;
}

// The failure as callers show it: the error's code, or the time-out's when
// the bound ran out. Its domain and text go to the log; they come from the
// service and never hold the value.
SecretStatus failed(const char* operation, GError* raw, Deadline& deadline) {
    Error error(raw);
    if (deadline.expired()) {
        log().error(std::string("Secret Service ") + operation + " failed: no answer within " +
                    std::to_string(deadline.bound().count()) + " ms");
        return SecretStatus::failure(timedOutCode);
    }
    const char* domain = error ? g_quark_to_string(error->domain) : "none";
    const int code = error ? error->code : -1;
    log().error(std::string("Secret Service ") + operation + " failed: " + (domain ? domain : "unknown") + " " +
                std::to_string(code) + ": " + (error && error->message ? error->message : ""));
    return SecretStatus::failure(code);
}

// A proxy of our own for each call, so a keyring daemon that restarted
// meanwhile is met afresh instead of through a stale session.
std::expected<Proxy, SecretStatus> connect(const char* operation, Deadline& deadline) {
    GError* error = nullptr;
    SecretService* service = secret_service_open_sync(boundedServiceType(), nullptr, SECRET_SERVICE_NONE,
                                                      deadline.cancellable(), &error);
    if (!service) return std::unexpected(failed(operation, error, deadline));
    return Proxy(service);
}

SecretStatus clear(const char* operation, const std::string& service, const std::string* account,
                   Deadline& deadline) {
    auto proxy = connect(operation, deadline);
    if (!proxy) return proxy.error();
    auto query = attributes(service, account);
    GError* error = nullptr;
    const gboolean removed =
        secret_service_clear_sync(proxy->get(), schema(), query.get(), deadline.cancellable(), &error);
    if (error) return failed(operation, error, deadline);
    return removed ? SecretStatus::success() : SecretStatus::itemNotFound();
}

}  // namespace

bool SecretServiceStore::silent(const char* operation) {
    std::lock_guard lock(mutex_);
    if (!silentSince_ || timing_.now() - *silentSince_ >= timing_.retryAfter) return false;
    log().error(std::string("Secret Service ") + operation + " failed: the service is not answering");
    return true;
}

void SecretServiceStore::ended(bool ranOut) {
    std::lock_guard lock(mutex_);
    if (ranOut) silentSince_ = timing_.now();
    else silentSince_.reset();
}

SecretStatus SecretServiceStore::save(const std::string& service, const std::string& account, std::string_view value) {
    if (silent("save")) return SecretStatus::failure(timedOutCode);
    Deadline deadline(timing_.callBound);
    const SecretStatus status = [&] {
        auto proxy = connect("save", deadline);
        if (!proxy) return proxy.error();
        auto query = attributes(service, &account);
        std::unique_ptr<SecretValue, ValueDeleter> secret(
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
        GError* error = nullptr;
        // Stores over an item with the same attributes, so a second save replaces the value.
        if (!secret_service_store_sync(proxy->get(), schema(), query.get(), SECRET_COLLECTION_DEFAULT, itemLabel,
                                       secret.get(), deadline.cancellable(), &error))
            return failed("save", error, deadline);
        return SecretStatus::success();
    }();
    ended(deadline.expired());
    return status;
}

std::expected<std::string, SecretStatus> SecretServiceStore::read(const std::string& service,
                                                                  const std::string& account) {
    if (silent("read")) return std::unexpected(SecretStatus::failure(timedOutCode));
    Deadline deadline(timing_.callBound);
    auto value = [&]() -> std::expected<std::string, SecretStatus> {
        auto proxy = connect("read", deadline);
        if (!proxy) return std::unexpected(proxy.error());
        auto query = attributes(service, &account);
        GError* error = nullptr;
        std::unique_ptr<SecretValue, ValueDeleter> secret(
            secret_service_lookup_sync(proxy->get(), schema(), query.get(), deadline.cancellable(), &error));
        if (error) return std::unexpected(failed("read", error, deadline));
        if (!secret) return std::unexpected(SecretStatus::itemNotFound());
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret.get(), &length);
        return std::string(bytes ? bytes : "", bytes ? length : 0);
    }();
    ended(deadline.expired());
    return value;
}

SecretStatus SecretServiceStore::remove(const std::string& service, const std::string& account) {
    if (silent("remove")) return SecretStatus::failure(timedOutCode);
    Deadline deadline(timing_.callBound);
    const SecretStatus status = clear("remove", service, &account, deadline);
    ended(deadline.expired());
    return status;
}

SecretStatus SecretServiceStore::removeAll(const std::string& service) {
    if (silent("remove all")) return SecretStatus::failure(timedOutCode);
    Deadline deadline(timing_.callBound);
    const SecretStatus status = clear("remove all", service, nullptr, deadline);
    ended(deadline.expired());
    return status;
}

}  // namespace VelmarSecretService
