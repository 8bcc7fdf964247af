/*
 * Lets a test start applet calls, hold them halfway and collect their replies. The begin helper
 * hands a call to the service and returns a slot that the reply fills, finish waits for that slot,
 * and call and request join the two steps. Consent prompts are recorded in asked before they are
 * answered. Server handlers can block on the gate, which teardown opens before the base fixture
 * shuts down.
 */
#pragma once
// An applet service with enabled applets, the consent prompt answered by
// the test, and the test HTTP server with its four origins (two ports,
// reached as "127.0.0.1" and as "localhost").
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ServiceFixture.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

namespace VelmarAppletsTesting {

using Result = std::expected<nlohmann::json, VelmarApplets::AppletError>;

// Drops the value of a success, for tests that care only about the error text.
inline std::string messageOf(const Result& r) { return r ? std::string("ok") : r.error().message; }

// Holds server handlers until the test opens it (or a minute passes).
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    // Counts arrivals and never goes down, so it includes handlers that have already been let
    // through.
    int waiting = 0;
    void wait() {
        std::unique_lock guard(lock);
        ++waiting;
        // The same condition variable announces an arrival here and the opening in release, which
        // is why both notify all waiters.
        opened.notify_all();
        // Once open is set it stays set, so later handlers pass at once. A timeout returns
        // normally, without any sign of it.
        opened.wait_for(guard, std::chrono::seconds(60), [&] { return open; });
    }
    void release() {
        std::lock_guard guard(lock);
        open = true;
        opened.notify_all();
    }
    int count() {
        std::lock_guard guard(lock);
        return waiting;
    }
};

class BrokerFixture : public ServiceFixture {
protected:
    VelmarHTTPTesting::TestHTTPServer server;
    Gate gate;
    std::vector<std::string> asked;  // "title|message"
    bool allow = true;
    // When set, this decides each prompt from its title and message, and allow is ignored.
    std::function<bool(const std::string&, const std::string&)> decide;
    VelmarCore::UUID id;

    void SetUp() override {
        writePackage(root / "packages/p", manifestJSON("com.example.p", "Pager", "1"));
        nlohmann::json readOnly = manifestJSON("com.example.r", "Reader", "1");
        readOnly["readOnly"] = true;
        writePackage(root / "packages/r", readOnly);
        for (int i = 0; i < 4; ++i)
            writePackage(root / ("packages/x" + std::to_string(i)),
                         manifestJSON("com.example.x" + std::to_string(i), "Extra " + std::to_string(i), "1"));
        start();
        // Loops over a copy, so that setEnabled may change the service's own list meanwhile.
        for (const auto& i : std::vector<VelmarApplets::AppletInstallation>(service->installations())) service->setEnabled(i.id, true);
        id = installation("com.example.p")->id;
        // Installed after the enabling above, so asked holds only prompts raised from here on.
        service->permissionDecision = [this](const std::string& title, const std::string& message) {
            asked.push_back(title + "|" + message);
            return decide ? decide(title, message) : allow;
        };
    }

    void TearDown() override {
        // Opened first, so a handler still waiting does not hold up the teardown for the rest of
        // its minute.
        gate.release();
        ServiceFixture::TearDown();
    }

    VelmarCore::UUID idOf(const std::string& manifestID) const { return installation(manifestID)->id; }

    // Starts a call; the result arrives in the returned slot.
    std::shared_ptr<std::optional<Result>> begin(const std::string& method, const nlohmann::json& params,
                                                 std::optional<VelmarCore::UUID> who = std::nullopt) {
        // The callback shares ownership of the slot, so a reply that arrives after the test has
        // let go of it still has somewhere to go.
        auto slot = std::make_shared<std::optional<Result>>();
        service->handle(method, params, who.value_or(id), [slot](Result r) { *slot = std::move(r); });
        return slot;
    }

    Result finish(const std::shared_ptr<std::optional<Result>>& slot) {
        EXPECT_TRUE(runUntil([&] { return slot->has_value(); }));
        // After a failed wait an error is returned, so the caller never reads an empty slot.
        return slot->has_value() ? **slot : Result(std::unexpected(VelmarApplets::AppletError::invalid("no reply")));
    }

    Result call(const std::string& method, const nlohmann::json& params, std::optional<VelmarCore::UUID> who = std::nullopt) {
        return finish(begin(method, params, who));
    }

    Result request(const nlohmann::json& params, std::optional<VelmarCore::UUID> who = std::nullopt) {
        return call("http.request", params, who);
    }

    std::vector<VelmarHTTPTesting::ReceivedRequest> receivedAt(const std::string& path) const {
        std::vector<VelmarHTTPTesting::ReceivedRequest> out;
        for (auto& r : server.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // The server answers `path` under every method the tests send.
    void routeAll(const std::string& path, VelmarHTTPTesting::TestHTTPServer::Handler handler) {
        for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "FROB"})
            server.route(method, path, handler);
    }

    // Looks only at the default applet's record. Each match adds one, so a grant stored twice
    // gives 2.
    std::size_t grantsWithID(const std::string& grantID) const {
        std::size_t n = 0;
        for (const auto& r : service->registry().records)
            if (r.id == id)
                for (const auto& g : r.grants) n += g.id == grantID;
        return n;
    }

    // The argument selects one of the server's ports and is not the port number itself. Passing
    // "localhost" as the host gives a different origin on the same port.
    std::string origin(int port, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(server.port(port));
    }
};

}  // namespace VelmarAppletsTesting
