#include "VelmarPlatform/secretservice/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <atomic>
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
struct ItemsDeleter {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;
using Proxy = std::unique_ptr<SecretService, ObjectDeleter>;
using Items = std::unique_ptr<GList, ItemsDeleter>;

// Cancels the call's cancellable once its bound has run out, from a thread of
// its own: the calling thread sits in libsecret's loop meanwhile. While a
// prompt waits for the user the clock stands, as for any modal dialog; the
// bound starts again after it. Only the prompt's service must stay there:
// every `checkInterval` the timer pings it, and a service that no longer
// answers within the bound ends the call as one that ran out.
class Deadline {
public:
    Deadline(std::chrono::milliseconds bound, std::chrono::milliseconds checkInterval)
        : bound_(bound), checkInterval_(checkInterval), cancellable_(g_cancellable_new()) {
        current_ = this;
        timer_ = std::thread([this] { watch(); });
    }
    ~Deadline() {
        finish();
        current_ = nullptr;
        if (connection_) g_object_unref(connection_);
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
    // A prompt of `service` opens.
    void prompting(GDBusProxy* service) {
        {
            std::lock_guard lock(mutex_);
            prompting_ = true;
            if (connection_) g_object_unref(connection_);
            connection_ = G_DBUS_CONNECTION(g_object_ref(g_dbus_proxy_get_connection(service)));
            gchar* owner = g_dbus_proxy_get_name_owner(service);
            peer_ = owner ? owner : g_dbus_proxy_get_name(service);
            g_free(owner);
            start_ = std::chrono::steady_clock::now();
        }
        changed_.notify_all();
    }
    void prompted() {
        {
            std::lock_guard lock(mutex_);
            prompting_ = false;
            start_ = std::chrono::steady_clock::now();
        }
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (prompting_) {
                if (changed_.wait_for(lock, checkInterval_, [this] { return done_ || !prompting_; })) continue;
                GDBusConnection* connection = G_DBUS_CONNECTION(g_object_ref(connection_));
                const std::string peer = peer_;
                lock.unlock();
                const bool alive = answers(connection, peer);
                g_object_unref(connection);
                lock.lock();
                if (!alive && prompting_ && !done_) {
                    expired_ = true;
                    g_cancellable_cancel(cancellable_);
                    return;
                }
            } else if (std::chrono::steady_clock::now() >= start_ + bound_) {
                expired_ = true;
                g_cancellable_cancel(cancellable_);
                return;
            } else {
                changed_.wait_until(lock, start_ + bound_);
            }
        }
    }
    // Whether the peer answers a ping within the bound. An error it sends
    // itself is an answer too; the bus's word that it is gone, or silence, is not.
    bool answers(GDBusConnection* connection, const std::string& peer) const {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, peer.c_str(), "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping", nullptr,
            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(bound_.count()), nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            return true;
        }
        Error owned(error);
        if (!g_dbus_error_is_remote_error(error)) return false;
        for (const auto code : {G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER, G_DBUS_ERROR_NO_REPLY,
                                G_DBUS_ERROR_TIMEOUT, G_DBUS_ERROR_TIMED_OUT, G_DBUS_ERROR_DISCONNECTED})
            if (g_error_matches(error, G_DBUS_ERROR, code)) return false;
        return true;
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
    const std::chrono::milliseconds checkInterval_;
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool done_ = false;
    bool prompting_ = false;
    bool expired_ = false;
    GDBusConnection* connection_ = nullptr;
    std::string peer_;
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

// One prompt as the call sees it. It ends when libsecret's prompt ends, or
// at once when the call's cancellable fires: libsecret would wait for the
// service to confirm the dismissal, which a stopped service never sends.
struct PromptRun {
    SecretService* service;
    GMainContext* context;
    GTask* task;
    GCancellable* outer;
    GCancellable* inner;
    gulong handler = 0;
    std::atomic<bool> ended = false;
};

// Hands the answer to the call once; the later one goes unused.
bool endPrompt(PromptRun* run, GVariant* answer, GError* error) {
    if (run->ended.exchange(true)) {
        if (answer) g_variant_unref(answer);
        if (error) g_error_free(error);
        return false;
    }
    if (error) g_task_return_error(run->task, error);
    else g_task_return_pointer(run->task, answer, answer ? GDestroyNotify(g_variant_unref) : nullptr);
    g_object_unref(run->task);
    return true;
}

// Runs on the thread that cancels, the deadline's timer too.
void onPromptCancelled(GCancellable*, gpointer data) {
    auto* run = static_cast<PromptRun*>(data);
    // libsecret then dismisses the prompt at the service, whenever that
    // answers; on the call's own loop, ahead of the answer below.
    g_main_context_invoke_full(
        run->context, G_PRIORITY_HIGH,
        [](gpointer inner) {
            g_cancellable_cancel(G_CANCELLABLE(inner));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(run->inner), g_object_unref);
    endPrompt(run, nullptr, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled"));
}

void onPromptDone(GObject*, GAsyncResult* result, gpointer data) {
    auto* run = static_cast<PromptRun*>(data);
    GError* error = nullptr;
    GVariant* answer = parentClass->prompt_finish(run->service, result, &error);
    endPrompt(run, answer, error);
    if (run->outer) {
        g_cancellable_disconnect(run->outer, run->handler);
        g_object_unref(run->outer);
    }
    g_object_unref(run->inner);
    g_main_context_unref(run->context);
    g_object_unref(run->service);
    delete run;
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* type, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data) {
    if (auto* deadline = Deadline::current()) deadline->prompting(G_DBUS_PROXY(self));
    auto* run = new PromptRun{SECRET_SERVICE(g_object_ref(self)), g_main_context_ref_thread_default(),
                              g_task_new(self, nullptr, callback, data),
                              cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr, g_cancellable_new()};
    if (run->outer) run->handler = g_cancellable_connect(run->outer, G_CALLBACK(onPromptCancelled), run, nullptr);
    parentClass->prompt_async(self, prompt, type, run->inner, onPromptDone, run);
}

GVariant* promptFinish(SecretService*, GAsyncResult* result, GError** error) {
    if (auto* deadline = Deadline::current()) deadline->prompted();
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

// The blocking form, on a loop of its own as libsecret's sync calls run.
GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable, const GVariantType* type,
                     GError** error) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GAsyncResult* result = nullptr;
    promptAsync(
        self, prompt, type, cancellable,
        [](GObject*, GAsyncResult* r, gpointer out) {
            *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(r));
        },
        &result);
    while (!result) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    GVariant* answer = promptFinish(self, result, error);
    g_object_unref(result);
    g_main_context_unref(context);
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

// Unlocks every item of the query that is locked, through the service's
// prompt, as a save into a locked collection does; fails when one stays
// locked. A locked collection does not tell its items' schema, so they are
// found by their attributes alone. Afterwards a query with the schema sees
// every item there is, and what it does not find is missing.
std::optional<SecretStatus> unlockMatching(const char* operation, SecretService* proxy, GHashTable* query,
                                           Deadline& deadline) {
    GError* error = nullptr;
    Items items(secret_service_search_sync(proxy, nullptr, query, SECRET_SEARCH_ALL, deadline.cancellable(), &error));
    if (error) return failed(operation, error, deadline);
    GList* locked = nullptr;
    for (GList* l = items.get(); l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data))) locked = g_list_prepend(locked, l->data);
    if (!locked) return std::nullopt;
    const gint count = static_cast<gint>(g_list_length(locked));
    const gint unlocked = secret_service_unlock_sync(proxy, locked, deadline.cancellable(), nullptr, &error);
    g_list_free(locked);
    if (error) return failed(operation, error, deadline);
    if (unlocked < count)
        return failed(operation, g_error_new_literal(SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "The item stays locked"),
                      deadline);
    return std::nullopt;
}

SecretStatus clear(const char* operation, const std::string& service, const std::string* account,
                   Deadline& deadline) {
    auto proxy = connect(operation, deadline);
    if (!proxy) return proxy.error();
    auto query = attributes(service, account);
    if (auto status = unlockMatching(operation, proxy->get(), query.get(), deadline)) return *status;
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
    Deadline deadline(timing_.callBound, timing_.checkInterval);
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
    Deadline deadline(timing_.callBound, timing_.checkInterval);
    auto value = [&]() -> std::expected<std::string, SecretStatus> {
        auto proxy = connect("read", deadline);
        if (!proxy) return std::unexpected(proxy.error());
        auto query = attributes(service, &account);
        GError* error = nullptr;
        if (auto status = unlockMatching("read", proxy->get(), query.get(), deadline))
            return std::unexpected(*status);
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
    Deadline deadline(timing_.callBound, timing_.checkInterval);
    const SecretStatus status = clear("remove", service, &account, deadline);
    ended(deadline.expired());
    return status;
}

SecretStatus SecretServiceStore::removeAll(const std::string& service) {
    if (silent("remove all")) return SecretStatus::failure(timedOutCode);
    Deadline deadline(timing_.callBound, timing_.checkInterval);
    const SecretStatus status = clear("remove all", service, nullptr, deadline);
    ended(deadline.expired());
    return status;
}

}  // namespace VelmarSecretService
