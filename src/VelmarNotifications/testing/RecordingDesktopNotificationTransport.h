/*
 * Plays the desktop's side in tests. An asynchronous call is noted at once, and its answer then
 * goes through `answer`, which runs it before the call returns or parks it in that operation's
 * queue for `release`. Answers read the settings and the shown set when they run, not when the
 * call was made, so a test can change the outcome while an answer is held.
 */
#pragma once
// A notification transport for tests: it records every call and answers at
// once, or holds its answers until the test releases them, in any order.
// It keeps the identifiers it was given as the desktop's list, as a real
// server's table would.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "VelmarNotifications/DesktopNotificationPreferences.h"
#include "VelmarNotifications/DesktopNotificationTransport.h"

namespace VelmarNotificationsTesting {

using namespace VelmarNotifications;

class RecordingDesktopNotificationTransport final : public DesktopNotificationTransport {
public:
    // What the desktop answers.
    NotificationPermission permission = NotificationPermission::authorized;
    // While set, adds fail with this text: the message still appears in `added`, but its
    // identifier does not reach `shown`.
    std::optional<std::string> addFailure;
    std::optional<std::string> requestFailure;
    // When true, answers wait in the queues below until released.
    bool holding = false;

    // Weak, so the transport does not keep the service alive; a test locks it to play the
    // desktop's side.
    std::weak_ptr<DesktopNotificationDelegate> delegate;
    int authorizationReads = 0;
    int authorizationRequests = 0;
    std::vector<DesktopNotificationMessage> added;
    std::vector<std::set<std::string>> removed;
    int identifierReads = 0;
    // The desktop's list of our notifications.
    std::set<std::string> shown;

    std::deque<std::function<void()>> heldAuthorizations;
    std::deque<std::function<void()>> heldAdds;
    std::deque<std::function<void()>> heldIdentifiers;
    std::deque<std::function<void()>> heldRequests;

    void installDelegate(std::weak_ptr<DesktopNotificationDelegate> d) override { delegate = std::move(d); }
    void authorization(std::function<void(NotificationPermission)> done) override {
        ++authorizationReads;
        answer(heldAuthorizations, [this, done = std::move(done)] { done(permission); });
    }
    void requestAuthorization(std::function<void(std::expected<bool, NotificationTransportError>)> done) override {
        ++authorizationRequests;
        // A grant leaves `permission` as it is; a test that wants the next read to differ sets
        // that field itself.
        answer(heldRequests, [this, done = std::move(done)] {
            if (requestFailure) done(std::unexpected(NotificationTransportError{*requestFailure}));
            else done(true);
        });
    }
    void add(const DesktopNotificationMessage& message,
             std::function<void(std::expected<void, NotificationTransportError>)> done) override {
        added.push_back(message);
        // The identifier is copied because a held answer can run long after the caller's message
        // has gone.
        answer(heldAdds, [this, id = message.identifier, done = std::move(done)] {
            if (addFailure) return done(std::unexpected(NotificationTransportError{*addFailure}));
            // Listed before the completion runs, so a completion that removes this identifier
            // finds it there.
            shown.insert(id);
            done({});
        });
    }
    void identifiers(std::function<void(std::set<std::string>)> done) override {
        ++identifierReads;
        // The list is taken at release: an add answered while this read was held is included.
        answer(heldIdentifiers, [this, done = std::move(done)] { done(shown); });
    }
    void remove(const std::set<std::string>& identifiers) override {
        // An empty set leaves no entry, so `removed` holds only calls that named something.
        if (identifiers.empty()) return;
        removed.push_back(identifiers);
        for (const auto& id : identifiers) shown.erase(id);
    }

    // Every identifier removed so far, once each.
    std::set<std::string> removedIdentifiers() const {
        std::set<std::string> all;
        for (const auto& r : removed) all.insert(r.begin(), r.end());
        return all;
    }
    // Runs one held answer, the oldest or, with `last`, the newest: from A, B, C it runs C and
    // leaves A, B. An empty queue is left alone.
    static void release(std::deque<std::function<void()>>& queue, bool last = false) {
        if (queue.empty()) return;
        auto next = last ? std::move(queue.back()) : std::move(queue.front());
        if (last) queue.pop_back();
        else queue.pop_front();
        // Run only after it has left the queue, since the answer may itself queue or release more.
        next();
    }

private:
    // `holding` counts at the moment of the call; clearing it later does not run what is already
    // queued.
    void answer(std::deque<std::function<void()>>& queue, std::function<void()> work) {
        if (holding) queue.push_back(std::move(work));
        else work();
    }
};

// Preferences in memory.
class MemoryDesktopNotificationPreferences final : public DesktopNotificationPreferences {
public:
    std::map<std::string, bool> values;
    // Counts each call to `set`, also one that stores the value already there.
    int writes = 0;
    bool boolValue(const std::string& key, bool defaultValue) const override {
        const auto it = values.find(key);
        return it == values.end() ? defaultValue : it->second;
    }
    void set(bool value, const std::string& key) override {
        ++writes;
        values[key] = value;
    }
};

}  // namespace VelmarNotificationsTesting
