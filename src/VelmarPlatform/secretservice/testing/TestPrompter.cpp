/*
 * Answers the keyring's prompt calls from one background thread with its own GLib main context and
 * bus connection. The constructor starts serve() and waits until setup has ended, well or not;
 * running_ alone tells whether the name was won. From then on the loop hands calls to
 * PrompterCalls::call, which counts prompts in an atomic that the test thread polls. The
 * destructor stops the loop and joins the thread before it frees what serve() uses.
 */
#include "VelmarPlatform/secretservice/testing/TestPrompter.h"

#include <gio/gio.h>

#include <chrono>

namespace VelmarSecretServiceTesting {

namespace {

constexpr const char* prompterName = "org.gnome.keyring.SystemPrompter";
constexpr const char* prompterPath = "/org/gnome/keyring/Prompter";
constexpr const char* callbackInterface = "org.gnome.keyring.internal.Prompter.Callback";

constexpr const char* introspection = R"(<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/>
      <arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/>
      <arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>)";

// Tells the asking prompt object what happened: "" when the prompter is
// ready for it, "no" when the user cancelled.
void reply(GDBusConnection* connection, const char* sender, const char* callback, const char* method,
           GVariant* parameters) {
    // With no callback GDBus asks for no answer, so a caller that has already gone cannot block or
    // fail the prompter.
    g_dbus_connection_call(connection, sender, callback, callbackInterface, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

GVariant* readyParameters(const char* response) {
    // An empty array has no element to infer its type from, so the type is given. The tuple is
    // floating, and the call that sends it takes it over.
    return g_variant_new("(s@a{sv}s)", response, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), "");
}

}  // namespace

struct PrompterCalls {
    static void call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<TestPrompter*>(data);
        const gchar* callback = nullptr;
        // Each method in the introspection has the object path as its first argument, so it can be
        // read before the name is looked at.
        g_variant_get_child(parameters, 0, "&o", &callback);
        const std::string path = callback ? callback : "";
        g_dbus_method_invocation_return_value(invocation, g_variant_new("()"));
        const std::string name(method);
        if (name == "BeginPrompting") {
            reply(connection, sender, path.c_str(), "PromptReady", readyParameters(""));
        } else if (name == "PerformPrompt") {
            // Counted before any reply, so a test whose call ended through the cancel already sees
            // this prompt. With Answer::never no PromptReady follows and the prompt stays open.
            ++self->prompts_;
            if (self->answer_ == TestPrompter::Answer::cancel)
                reply(connection, sender, path.c_str(), "PromptReady", readyParameters("no"));
        } else if (name == "StopPrompting") {
            reply(connection, sender, path.c_str(), "PromptDone", g_variant_new("()"));
        }
    }
};

TestPrompter::TestPrompter(Answer answer)
    : answer_(answer), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { serve(); });
    // Waits at most 600 × 50 ms = 30 s; after that running() is still false.
    for (int i = 0; i < 600 && !ready_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TestPrompter::~TestPrompter() {
    // Queued as a source in the context, the quit runs only inside the loop. A direct quit made
    // before g_main_loop_run() would be lost and join() would hang.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool TestPrompter::waitForPrompts(int count) const {
    for (int i = 0; i < 600 && prompts_ < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return prompts_ >= count;
}

void TestPrompter::serve() {
    // Must precede the registration, since GDBus delivers an object's calls to the context that is
    // the thread's default at that moment.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_clear_error(&error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    guint registration = 0;
    if (connection && node) {
        static const GDBusInterfaceVTable vtable = {PrompterCalls::call, nullptr, nullptr, {}};
        // The object is in place before the name is requested, so whoever sees the name can call
        // it.
        registration = g_dbus_connection_register_object(connection, prompterPath, node->interfaces[0], &vtable,
                                                         this, nullptr, &error);
        g_clear_error(&error);
    }
    if (registration) {
        GVariant* owned = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", prompterName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        g_clear_error(&error);
        if (owned) {
            guint32 result = 0;
            g_variant_get(owned, "(u)", &result);
            // If another connection holds the name the reply is 3, and running_ stays false.
            running_ = result == 1;  // the primary owner
            g_variant_unref(owned);
        }
    }
    // Set after running_ and on failure too, so the constructor reads a final result and does not
    // sit out its 30 s.
    ready_ = true;
    g_main_loop_run(loop_);
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    if (node) g_dbus_node_info_unref(node);
    if (connection) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context_);
}

}  // namespace VelmarSecretServiceTesting
