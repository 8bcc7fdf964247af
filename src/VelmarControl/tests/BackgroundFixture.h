/*
 * Gives background tests a mailbox, a credential store and event builders that share one root
 * directory. Time is an atomic number the test sets by hand, so a heartbeat ages only when the
 * test says so. SetUp writes the first heartbeat; a test that moves the clock calls beat() again
 * to renew it.
 */
#pragma once
// A control directory with a living application heartbeat on a clock the
// test moves, launch credentials issued through the real store, and events
// of every kind.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "LedgerFixture.h"
#include "VelmarControl/ControlBackgroundMailbox.h"
#include "VelmarControl/ControlBackgroundStore.h"
#include "VelmarControl/ControlClaudeInboxStore.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlMailbox.h"

namespace BackgroundTesting {

using namespace LedgerTesting;

class BackgroundTest : public LedgerTest {
protected:
    // Declared before the clock and the mailbox because members are built in this order. The
    // clock's lambda holds its own share of the number, so copies of the clock all see the value a
    // test stores.
    std::shared_ptr<std::atomic<double>> uptime = std::make_shared<std::atomic<double>>(100.0);
    ControlMailbox::UptimeClock clock = [u = uptime] { return u->load(); };
    ControlCredentials credentials{root};
    ControlBackgroundMailbox mailbox{root, clock};

    void SetUp() override { beat(); }

    // The application's heartbeat, written now.
    void beat() {
        ControlMailbox host(root, clock);
        // A fatal failure reached from SetUp keeps the test body from running.
        ASSERT_TRUE(host.heartbeat());
    }

    ControlCredential issue(const std::string& harness = "claude", std::optional<UUID> personaID = std::nullopt) {
        ControlCaller caller(project, UUID::random(), personaID, harness, UUID::random(), Date::now());
        auto credential = credentials.issue(caller);
        EXPECT_TRUE(credential) << credential.error().description();
        return *credential;
    }

    static ControlBackgroundEvent taskEvent(const char* kind = "task_assigned", Date at = Date{5000}) {
        return ControlBackgroundEvent(UUID::random(), kind, UUID::random(), std::nullopt, at);
    }
    static ControlBackgroundEvent messageEvent(const char* kind = "coordinator_message", Date at = Date{5000}) {
        // One identifier serves as both the event's and the message's.
        const UUID id = UUID::random();
        return ControlBackgroundEvent(id, kind, std::nullopt, id, at);
    }

    static std::vector<UUID> ids(const std::vector<ControlBackgroundEvent>& events) {
        std::vector<UUID> out;
        for (const auto& e : events) out.push_back(e.id);
        return out;
    }
};

}  // namespace BackgroundTesting
