/*
 * Drives the AppUpdates adapter through a fake framework, so no feed, network or event loop takes
 * part. A test sets the fake's observed values or calls the callbacks of the delegate that the
 * adapter registered, then reads the adapter's status, message and notes. Each effect is expected
 * as soon as the call returns. The fixture and the adapter share the fake, so its counters and
 * delegate pointer can still be read once the adapter is gone.
 */
#include <gtest/gtest.h>

#include "VelmarUpdates/AppUpdates.h"

using namespace VelmarUpdates;
using Status = AppUpdates::Status;

namespace {

// Records requests and performs none of them: a test plays the framework's part by changing the
// properties and calling the delegate.
class FakeFramework final : public UpdateFramework {
public:
    void setDelegate(UpdaterDelegate* d) override { delegate = d; }
    std::expected<void, UpdateError> startUpdater() override {
        ++starts;
        // The attempt is counted before this exit, and the failure stays set, so a retry fails
        // again and still raises the count.
        if (startFailure) return std::unexpected(*startFailure);
        return {};
    }
    // No callback follows, so the status after a check() is the adapter's own doing.
    void checkForUpdates() override { ++checks; }
    // The request returns to the adapter as a change of the observed property, the same way a
    // change made by the framework would arrive.
    void setAutomaticChecks(bool on) override { automatic.set(on); }
    VelmarPlatform::Property<bool>& canCheck() override { return can; }
    VelmarPlatform::Property<bool>& automaticChecks() override { return automatic; }
    VelmarPlatform::Property<std::optional<double>>& lastCheck() override { return last; }

    // Borrowed from the adapter, and expected to be null again once the adapter has been
    // destroyed.
    UpdaterDelegate* delegate = nullptr;
    std::optional<UpdateError> startFailure;
    int starts = 0;
    int checks = 0;
    VelmarPlatform::Property<bool> can;
    VelmarPlatform::Property<bool> automatic;
    VelmarPlatform::Property<std::optional<double>> last;
};

// The build is "212" whatever the version, so tests tell items apart by version and address.
// Passing nullopt gives an item without notes.
UpdateItem item(std::string version = "1.4.0", std::optional<std::string> url = "https://n.example/1.4.0.html") {
    return UpdateItem{.displayVersion = version, .version = "212", .fullReleaseNotesURL = std::move(url)};
}

// Details start empty: a no-update report made here has no reason and no latest item until the
// test adds them.
UpdateError error(std::int64_t code, std::string domain = updaterErrorDomain, std::string description = "boom") {
    return UpdateError{.domain = std::move(domain), .code = code, .description = std::move(description), .details = {}};
}

struct Fixture {
    std::shared_ptr<FakeFramework> framework = std::make_shared<FakeFramework>();
    std::unique_ptr<AppUpdates> updates;
    // The values are set before the adapter exists, so a test sees them only if the constructor
    // reads the current ones instead of waiting for a change.
    Fixture(bool can = false, bool automatic = false, std::optional<double> last = std::nullopt) {
        framework->can.set(can);
        framework->automatic.set(automatic);
        framework->last.set(last);
        updates = std::make_unique<AppUpdates>(framework, "1.3.0", "200");
    }
    // The delegate is there from the adapter's construction, without start(). It must not be
    // called after updates is reset, when the pointer is null.
    UpdaterDelegate& d() { return *framework->delegate; }
};

}  // namespace

TEST(AppUpdates, StartsIdleWithTheFrameworksCurrentValuesAndFollowsThem) {
    Fixture f(true, true, 1000.0);
    EXPECT_EQ(f.updates->status.get(), Status::idle());
    EXPECT_FALSE(f.updates->releaseNotes.get());
    EXPECT_FALSE(f.updates->errorMessage.get());
    EXPECT_TRUE(f.updates->canCheck.get());
    EXPECT_TRUE(f.updates->automaticChecks.get());
    EXPECT_EQ(f.updates->lastCheck.get(), 1000.0);
    EXPECT_EQ(f.updates->version(), "1.3.0");
    EXPECT_EQ(f.updates->build(), "200");

    int heard = 0;
    auto c = f.updates->automaticChecks.changed.connect([&](const bool&) { ++heard; });
    f.updates->setAutomaticChecks(true);  // equal: silent
    // The one real change: it goes to the fake, comes back through its property and is heard once,
    // while the equal value before it added nothing.
    f.updates->setAutomaticChecks(false);
    EXPECT_FALSE(f.updates->automaticChecks.get());
    EXPECT_EQ(heard, 1);
    f.framework->last.set(2000.0);
    EXPECT_EQ(f.updates->lastCheck.get(), 2000.0);
    // Nothing reaches an adapter that is gone.
    f.updates.reset();
    // The fixture still owns the fake, so this change would call into a destroyed adapter if its
    // subscription had outlived it.
    f.framework->can.set(false);
    EXPECT_EQ(f.framework->delegate, nullptr);
}

TEST(AppUpdates, StartsOnceAndRetriesAFailedStart) {
    Fixture f(true);
    f.updates->start();
    f.updates->start();
    EXPECT_EQ(f.framework->starts, 1);

    // With canCheck false, the later check() can do no more than retry the start: starts goes from
    // 1 to 2 while checks stays 0.
    Fixture failing(false);
    failing.framework->startFailure = error(2001, updaterErrorDomain, "no feed");
    failing.updates->start();
    EXPECT_EQ(failing.updates->status.get(), Status::failed());
    EXPECT_EQ(failing.updates->errorMessage.get(), "no feed");
    failing.updates->check();  // tries again, asks nothing while it cannot check
    EXPECT_EQ(failing.framework->starts, 2);
    EXPECT_EQ(failing.framework->checks, 0);
    EXPECT_EQ(failing.updates->status.get(), Status::failed());
    EXPECT_EQ(failing.updates->errorMessage.get(), "no feed");
}

TEST(AppUpdates, CheckAsksOnlyWhenItCanAndClearsTheMessage) {
    Fixture f(false);
    f.updates->start();
    // An abort supplies the message and the failed status whose fate the two check() calls below
    // are compared on.
    f.d().didAbort(error(2010, updaterErrorDomain, "offline"));
    f.updates->check();
    EXPECT_EQ(f.framework->checks, 0);
    // A check that could not be asked for keeps the old message, so the reason for the last
    // failure stays visible.
    EXPECT_EQ(f.updates->errorMessage.get(), "offline");
    f.framework->can.set(true);
    f.updates->check();
    EXPECT_EQ(f.framework->checks, 1);
    EXPECT_FALSE(f.updates->errorMessage.get());
    EXPECT_EQ(f.updates->status.get(), Status::failed());  // check() itself leaves the status
}

TEST(AppUpdates, FollowsTheFrameworksCallbacksThroughTheStateTable) {
    Fixture f(true);
    auto& d = f.d();
    f.updates->errorMessage.set("old");
    // The permission question also marks the beginning of a check: answering it moves the status
    // to checking and drops the old message.
    EXPECT_TRUE(d.mayPerformCheck(CheckKind::automatic));
    EXPECT_EQ(f.updates->status.get(), Status::checking());
    EXPECT_FALSE(f.updates->errorMessage.get());
    // A cycle that ends without an error turns checking back into idle, but leaves an available
    // update standing, as the same call further down shows.
    d.didFinishCycle(CheckKind::user, std::nullopt);
    EXPECT_EQ(f.updates->status.get(), Status::idle());

    d.didFindValidUpdate(item());
    EXPECT_EQ(f.updates->status.get(), Status::available("1.4.0"));
    EXPECT_NE(f.updates->status.get(), Status::available("1.4.1"));
    ASSERT_TRUE(f.updates->releaseNotes.get());
    EXPECT_EQ(f.updates->releaseNotes.get()->url(), "https://n.example/1.4.0.html");
    d.didFinishCycle(CheckKind::user, std::nullopt);  // while available: unchanged
    EXPECT_EQ(f.updates->status.get(), Status::available("1.4.0"));
    // An item without a notes address also clears the notes of the item before it, so 1.4.0's page
    // is not offered for 1.5.0.
    d.didFindValidUpdate(item("1.5.0", std::nullopt));
    EXPECT_EQ(f.updates->status.get(), Status::available("1.5.0"));
    EXPECT_FALSE(f.updates->releaseNotes.get());

    // Only the integers 1 and 2 mean current. Other integers, a missing reason and the text "1",
    // which has the wrong type, all count as incompatible.
    struct Case {
        std::optional<ErrorDetail> reason;
        Status expected;
    } reasons[] = {
        {std::int64_t{1}, Status::current()},   {std::int64_t{2}, Status::current()},
        {std::int64_t{3}, Status::incompatible()}, {std::int64_t{4}, Status::incompatible()},
        {std::string("1"), Status::incompatible()}, {std::nullopt, Status::incompatible()},
    };
    for (const auto& c : reasons) {
        UpdateError none = error(noUpdateErrorCode);
        if (c.reason) none.details[noUpdateReasonKey] = *c.reason;
        // Set anew in each round to show that a no-update report, unlike a new check, leaves the
        // message alone.
        f.updates->errorMessage.set("kept");
        d.didNotFindUpdate(none);
        EXPECT_EQ(f.updates->status.get(), c.expected);
        EXPECT_EQ(f.updates->errorMessage.get(), "kept");
        // 1001 after a no-update report changes nothing.
        d.didAbort(error(noUpdateErrorCode));
        EXPECT_EQ(f.updates->status.get(), c.expected);
    }
    // The latest item found becomes the notes on offer; a detail that is no item leaves them.
    UpdateError withLatest = error(noUpdateErrorCode);
    withLatest.details[latestItemKey] = item("1.3.0", "https://n.example/1.3.0.html");
    withLatest.details[noUpdateReasonKey] = std::int64_t{1};
    d.didNotFindUpdate(withLatest);
    EXPECT_EQ(f.updates->releaseNotes.get()->url(), "https://n.example/1.3.0.html");
    withLatest.details[latestItemKey] = std::string("not an item");
    d.didNotFindUpdate(withLatest);
    EXPECT_EQ(f.updates->releaseNotes.get()->url(), "https://n.example/1.3.0.html");

    // Aborts: 3072 in any domain and 4007 in ours go idle without a message.
    f.updates->errorMessage.set("kept");
    d.didAbort(error(userCancelledCode, "SomeOtherDomain"));
    EXPECT_EQ(f.updates->status.get(), Status::idle());
    EXPECT_EQ(f.updates->errorMessage.get(), "kept");
    // Makes an update available first, so that the dismissal has a status to take back.
    d.didFindValidUpdate(item());
    d.didAbort(error(installationCancelledCode));
    EXPECT_EQ(f.updates->status.get(), Status::idle());
    // The number alone is not enough: 4007 from another domain is an ordinary failure with its own
    // message. The same holds for 1001 below, which is ignored only in the updater's domain.
    d.didAbort(error(installationCancelledCode, "SomeOtherDomain", "foreign 4007"));
    EXPECT_EQ(f.updates->status.get(), Status::failed());
    EXPECT_EQ(f.updates->errorMessage.get(), "foreign 4007");
    d.didAbort(error(noUpdateErrorCode, "SomeOtherDomain", "foreign 1001"));
    EXPECT_EQ(f.updates->errorMessage.get(), "foreign 1001");
}

TEST(AppUpdates, ShowsReleaseNotesLocalizedAndOnlyWithAPresenter) {
    Fixture f(true);
    auto& d = f.d();
    std::vector<ReleaseNotesReference> presented;
    f.updates->showReleaseNotes();  // none on offer: nothing presented
    // An answer of true needs both a presenter and an item with a usable address; here the
    // presenter is missing.
    EXPECT_FALSE(d.shouldHandleShowingVersionHistory(item()));  // no presenter yet
    f.updates->presentReleaseNotes = [&](const ReleaseNotesReference& r) { presented.push_back(r); };
    f.updates->showReleaseNotes();
    EXPECT_TRUE(presented.empty());

    const std::string arch(buildArchitecture());
    // The mirror's host and this build's architecture give the address the form that localized()
    // rewrites: "-arch.html" becomes "-arch.de.html".
    const std::string url =
        "https://" + configuredMirrorHost() + "/releases/1.4.0/212/Velmarix-1.4.0-212-" + arch + ".html";
    d.didFindValidUpdate(item("1.4.0", url));
    f.updates->showReleaseNotes();  // no language: unchanged
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].url(), url);

    std::string language = "de";
    // Captured by reference and asked at each showing, so a change of language takes effect
    // without a new item.
    f.updates->releaseNotesLanguage = [&] { return language; };
    f.updates->showReleaseNotes();
    EXPECT_TRUE(presented.back().url().ends_with("-" + arch + ".de.html"));
    // The localised reference also replaces the one on offer, so the next showing starts from the
    // German address and must replace its suffix, not add a second one.
    EXPECT_EQ(f.updates->releaseNotes.get(), presented.back());
    language = "en";
    f.updates->showReleaseNotes();
    EXPECT_TRUE(presented.back().url().ends_with("-" + arch + ".en.html"));

    EXPECT_TRUE(d.shouldHandleShowingVersionHistory(item()));
    EXPECT_FALSE(d.shouldHandleShowingVersionHistory(item("1.4.0", std::nullopt)));
    // The item handed over is shown, not the one on offer. Its address is not of the mirror's
    // form, so it stays as it is although the language is "en".
    d.showVersionHistory(item("1.2.0", "https://n.example/1.2.0.html"));
    EXPECT_EQ(presented.back().url(), "https://n.example/1.2.0.html");
    const auto count = presented.size();
    // Without notes the offer is cleared and the presenter is not called, so an older page is not
    // shown for this item.
    d.showVersionHistory(item("1.2.0", std::nullopt));
    EXPECT_FALSE(f.updates->releaseNotes.get());
    EXPECT_EQ(presented.size(), count);
}
