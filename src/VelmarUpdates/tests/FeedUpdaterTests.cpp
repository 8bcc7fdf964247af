/*
 * Runs FeedUpdater against a local TLS server, mostly behind the AppUpdates adapter, with signing
 * keys made on the spot. A test serves a feed and its signature, starts a check and pumps a manual
 * executor until the result has come in, then compares the adapter's values, the recorded user
 * interface calls and the requests the server saw. Time belongs to that executor, so days pass by
 * advancing it. Updaters made by one fixture share a defaults file, which is how a test sees what
 * outlives an updater.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "VelmarPlatform/Base64.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "VelmarUpdates/AppUpdates.h"
#include "VelmarUpdates/FeedUpdater.h"

using namespace VelmarUpdates;
using Status = AppUpdates::Status;
using VelmarHTTPTesting::ReceivedRequest;
using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;

namespace {

// A signing key made for the test; the project's private key is never here.
class SigningKey {
public:
    // Each object generates its own key pair, so two of them stand for a foreign key or for a key
    // rotation.
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
    // Gives the 32 raw bytes in base64, the form the configuration's publicKeys take, not a PEM or
    // DER wrapping.
    std::string publicKey() const {
        std::uint8_t raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        return VelmarPlatform::base64Encode(std::span<const std::uint8_t>(raw, length));
    }
    std::string sign(std::string_view bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 takes no separate digest, so the digest argument stays null and the whole
        // message is signed in one EVP_DigestSign call.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        std::uint8_t signature[64];
        std::size_t length = sizeof signature;
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
        // The 64 bytes become 88 characters plus a line end, so each accepted signature also shows
        // that a trailing newline is tolerated.
        return VelmarPlatform::base64Encode(std::span<const std::uint8_t>(signature, length)) + "\n";
    }
    // Lends the key for writing it as PEM; key_ keeps ownership, so the caller must not free it.
    EVP_PKEY* get() const { return key_.get(); }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

const std::string arch(buildArchitecture());
// Whichever machine runs the tests, this is the architecture the build does not run on.
const std::string otherArch = arch == "arm64" ? "x86_64" : "arm64";

// The address carries version, build and architecture in the mirror's form, so the notes of such a
// record can be localised.
nlohmann::json release(const std::string& display, const std::string& build, const std::string& architecture = arch) {
    const std::string path = "/releases/" + display + "/" + build + "/Velmarix-" + display + "-" + build + "-" +
                             architecture + ".html";
    return {{"displayVersion", display},
            {"version", build},
            {"architecture", architecture},
            {"fullReleaseNotesURL", "https://" + configuredMirrorHost() + path},
            {"publishedAt", "2026-12-17T14:05:09Z"}};
}

// Works on its own copy, so one field can be spoiled while the rest of the record stays valid.
nlohmann::json with(nlohmann::json record, const std::string& key, const std::string& value) {
    record[key] = value;
    return record;
}

// Returns the exact bytes to be served and signed. The extra "unknown" key is in each feed made
// here, so accepted ones show that unknown fields do no harm. Tests that leave the sequence out
// reuse 42.
std::string feed(nlohmann::json releases, std::int64_t sequence = 42) {
    return nlohmann::json{{"schemaVersion", 1}, {"sequence", sequence}, {"generatedAt", "2026-12-17T14:05:09Z"},
                          {"releases", std::move(releases)}, {"unknown", true}}
        .dump();
}

// Shows nothing: it counts the calls and keeps the callbacks, so a test acts as the user by
// calling cancel, releaseNotes or later. They are empty until the matching window was asked for,
// and calling an empty std::function throws.
class RecordingInterface final : public UpdaterUserInterface {
public:
    void showChecking(std::function<void()> c) override {
        ++checking;
        cancel = std::move(c);
    }
    void closeChecking() override { ++closed; }
    void showFound(const FoundUpdate& f, std::function<void()> notes, std::function<void()> l) override {
        found.push_back(f);
        releaseNotes = std::move(notes);
        later = std::move(l);
    }
    // True is recorded when the running build is current, false when the feed has nothing this
    // build could use.
    void showNoUpdate(bool compatible) override { noUpdate.push_back(compatible); }
    void showError(const std::string& message) override { errors.push_back(message); }

    int checking = 0;
    int closed = 0;
    std::function<void()> cancel, releaseNotes, later;
    std::vector<FoundUpdate> found;
    std::vector<bool> noUpdate;
    std::vector<std::string> errors;
};

// The order of the members matters. The home must exist before the identity written into it, and
// the identity before the server. Destruction runs the other way, so the adapter and the updater
// go before the interface, executor and server they use.
struct Fixture {
    // The TLS server writes to connections the client has dropped (a refused
    // size, a time-out, a cancel): that must fail the write, not end the test.
    bool ignoresSIGPIPE = [] {
        ::signal(SIGPIPE, SIG_IGN);
        // The value is of no interest; being the first member's initialiser makes the signal
        // setting take effect before the server is built.
        return true;
    }();
    VelmarTesting::TemporaryHome home;
    std::optional<VelmarHTTPTesting::TLSIdentity> identity = [this] {
        auto made = VelmarHTTPTesting::makeSelfSignedIdentity(home.root());
        // Throwing from the initialiser ends the test at once, before a server is built without
        // its identity.
        if (!made) throw std::runtime_error("openssl did not make the test server's identity");
        return made;
    }();
    TestHTTPServer server{1, identity};
    SigningKey key;
    // Queued work runs only when a test pumps it, and now() moves only with advance(). The real
    // waiting in settle() does not change it, so lastCheck can be compared exactly.
    VelmarPlatform::ManualExecutor main{0};
    double wallBase = 1'800'000'000;
    RecordingInterface ui;
    std::shared_ptr<FeedUpdater> updater;
    std::unique_ptr<AppUpdates> updates;

    FeedUpdaterConfiguration configuration(std::string build = "200") {
        FeedUpdaterConfiguration c;
        c.feedURL = server.url("/feed.json");
        c.publicKeys = {key.publicKey()};
        c.runningVersion = "1.3.0";
        c.runningBuild = std::move(build);
        c.timeout = std::chrono::milliseconds(10'000);
        // The server's certificate is self-signed, so it is named here as the authority; without
        // it the connection would be refused.
        c.certificateAuthority = identity->certificate.string();
        return c;
    }
    // May be called again within a test. The old adapter goes first, then the updater is replaced,
    // and the new one reads the same defaults.json: the highest sequence seen, the automatic
    // setting and the time of the last check carry over. The empty text lookup leaves the English
    // messages, which the tests search for.
    void make(FeedUpdaterConfiguration c) {
        updates.reset();
        updater = std::make_shared<FeedUpdater>(std::move(c), main, VelmarPlatform::UserDefaults(home.configHome() / "defaults.json"),
                                                UpdateTextLookup{}, [this] { return wallBase + main.now(); });
        updater->setUserInterface(&ui);
        updates = std::make_unique<AppUpdates>(updater, "1.3.0", c.runningBuild);
    }
    // Signs whatever body it is given unless a signature is passed, so a malformed feed is still
    // validly signed and fails for its content alone. A later call replaces the earlier answers.
    void serve(const std::string& body, std::optional<std::string> signature = std::nullopt) {
        server.route("GET", "/feed.json", Reply::text(body, 200, "application/json"));
        server.route("GET", "/feed.json.sig", Reply::text(signature ? *signature : key.sign(body)));
    }
    // Runs the check's result in; bounded by a count of short waits.
    void settle() {
        // At most 2400 waits of 0.05 s, about 120 s, far above the 10 s time-out, so a check that
        // hangs fails the expectations instead of blocking the run. The loop stops as soon as the
        // check is over.
        for (int i = 0; i < 2400 && updater->checking(); ++i) main.waitAndRun(0.05);
        main.runPending();
    }
    void check() {
        updates->check();
        settle();
    }
};

}  // namespace

TEST(FeedUpdater, ANewerBuildIsFoundAndItsNotesOfferedInTheInterfaceLanguage) {
    Fixture f;
    ASSERT_TRUE(f.identity);
    f.make(f.configuration());
    // Build 300 is the highest but belongs to the other architecture, so 212 is the update for a
    // running build 200.
    f.serve(feed({release("1.3.0", "200"), release("1.4.0", "212"), release("1.5.0", "300", otherArch)}));
    f.updates->start();
    EXPECT_TRUE(f.updates->canCheck.get());
    std::vector<ReleaseNotesReference> presented;
    f.updates->presentReleaseNotes = [&](const ReleaseNotesReference& r) { presented.push_back(r); };
    f.updates->releaseNotesLanguage = [] { return std::string("de"); };
    f.check();
    EXPECT_EQ(f.updates->status.get(), Status::available("1.4.0"));
    EXPECT_FALSE(f.updates->errorMessage.get());
    EXPECT_TRUE(f.updates->canCheck.get());
    ASSERT_TRUE(f.updates->releaseNotes.get());
    EXPECT_EQ(f.updates->releaseNotes.get()->build(), "212");
    // No time was advanced, so the check is stamped with the base itself.
    EXPECT_EQ(f.updates->lastCheck.get(), f.wallBase);
    EXPECT_EQ(f.server.requestCount("/feed.json"), 1u);
    EXPECT_EQ(f.server.requestCount("/feed.json.sig"), 1u);
    EXPECT_EQ(f.ui.checking, 1);
    ASSERT_EQ(f.ui.found.size(), 1u);
    EXPECT_EQ(f.ui.found[0].item.version, "212");
    EXPECT_EQ(f.ui.found[0].runningVersion, "1.3.0");
    // The window's "Release Notes" hands over to our own window, localised.
    f.ui.releaseNotes();
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_TRUE(presented[0].url().ends_with("Velmarix-1.4.0-212-" + arch + ".de.html")) << presented[0].url();
    // "Later" dismisses it.
    f.ui.later();
    EXPECT_EQ(f.updates->status.get(), Status::idle());
    // Nothing but the feed and its signature was asked for.
    for (const auto& r : f.server.requests()) {
        EXPECT_TRUE(r.path == "/feed.json" || r.path == "/feed.json.sig") << r.path;
        EXPECT_TRUE(r.header("Cookie").empty());
    }
}

TEST(FeedUpdater, NoUpdateReasonsAndTheNotesOfTheRunningBuild) {
    // In the development case 250 is above the newest release, 212, so it is current and gets
    // 212's notes. With only the other architecture on offer the answer is incompatible, yet the
    // notes of the running build 212 are still found. Build 1 in the last case is below 212, so a
    // faulty record that slipped through would show up as an update.
    struct Case {
        std::string name;
        std::string build;
        nlohmann::json releases;
        Status status;
        std::optional<std::string> notesBuild;
    } cases[] = {
        {"same build", "212", {release("1.3.0", "200"), release("1.4.0", "212")}, Status::current(), "212"},
        {"development build", "250", {release("1.3.0", "200"), release("1.4.0", "212")}, Status::current(), "212"},
        {"only another architecture", "212",
         {release("1.4.0", "212", otherArch), release("1.5.0", "300", otherArch)}, Status::incompatible(), "212"},
        {"no release", "212", nlohmann::json::array(), Status::incompatible(), std::nullopt},
        {"only invalid releases", "1",
         {release("1.4", "21x"), release("v1.4.0", "212"),
          with(release("1.4.0", "212"), "releaseNotesURL", "http://x.example/n.html"),
          with(release("1.4.0", "212"), "downloadPageURL", "https://u:p@x.example/"), 7},
         Status::incompatible(), std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each case, so no remembered sequence, check time or announced build
        // passes from one to the next.
        Fixture f;
        f.make(f.configuration(c.build));
        f.serve(feed(c.releases));
        f.check();
        EXPECT_EQ(f.updates->status.get(), c.status);
        EXPECT_FALSE(f.updates->errorMessage.get());
        EXPECT_TRUE(f.updates->canCheck.get());
        ASSERT_EQ(f.updates->releaseNotes.get().has_value(), c.notesBuild.has_value());
        if (c.notesBuild) {
            EXPECT_EQ(f.updates->releaseNotes.get()->build(), *c.notesBuild);
        }
        ASSERT_EQ(f.ui.noUpdate.size(), 1u);
        EXPECT_EQ(f.ui.noUpdate[0], c.status == Status::current());
        EXPECT_TRUE(f.ui.found.empty());
    }
}

TEST(FeedUpdater, AnythingUnverifiedOrUnreachableFailsAndNothingOfTheFeedIsUsed) {
    // A feed with a real update for the running build 200: if a case used it in spite of its
    // fault, the status would be available instead of failed.
    const std::string good = feed({release("1.4.0", "212")});
    SigningKey other;
    struct Case {
        std::string name;
        // Runs after the fixture's make(), so a case may change just the routes or build another
        // updater with its own configuration.
        std::function<void(Fixture&)> arrange;
        std::string message;
        // The signature is fetched once the feed has arrived whole. Cases that fail before that
        // expect no request for it, while a feed that cannot be parsed still has its signature
        // asked for.
        bool signatureAsked = true;
    } cases[] = {
        {"bad signature", [&](Fixture& f) { f.serve(good, f.key.sign(good + " ")); }, "signature is not valid"},
        {"another key", [&](Fixture& f) { f.serve(good, other.sign(good)); }, "signature is not valid"},
        {"truncated signature", [&](Fixture& f) { f.serve(good, f.key.sign(good).substr(0, 40)); }, "signature is not valid"},
        {"signature too large", [&](Fixture& f) { f.serve(good, std::string(300, 'A')); }, "larger than allowed"},
        {"feed of 1 MiB and a byte",
         [&](Fixture& f) { f.serve(std::string(maximumFeedBytes + 1, ' ')); }, "larger than allowed", false},
        {"feed of 1 MiB and a byte, undeclared",
         [&](Fixture& f) {
             Reply reply = Reply::text(std::string(maximumFeedBytes + 1, ' '));
             // A chunked answer declares no length, so the limit has to be applied to the bytes as
             // they arrive. One byte over 1 MiB, 1,048,577 in all, must be refused.
             reply.chunked = true;
             f.server.route("GET", "/feed.json", reply);
         },
         "larger than allowed", false},
        {"malformed feed", [&](Fixture& f) { f.serve("{\"schemaVersion\": 1, \"sequence\": 1"); }, "could not be read"},
        {"another schema", [&](Fixture& f) { f.serve(R"({"schemaVersion": 2, "sequence": 1, "releases": []})"); },
         "could not be read"},
        {"redirect not followed",
         [&](Fixture& f) {
             f.serve(good);
             // Replaces the feed's route while its good signature stays in place; the loop below
             // checks that the redirect's target was not requested.
             f.server.route("GET", "/feed.json", Reply::redirect(f.server.url("/elsewhere.json")));
         },
         "answered with an error", false},
        {"server error", [&](Fixture& f) { f.server.route("GET", "/feed.json", Reply::text("no", 500)); },
         "answered with an error", false},
        {"unknown authority",
         [&](Fixture& f) {
             f.serve(good);
             // A directory of its own keeps the second identity's files apart from those the
             // server is using.
             std::filesystem::create_directories(f.home.root() / "other");
             auto otherCA = VelmarHTTPTesting::makeSelfSignedIdentity(f.home.root() / "other");
             // Inside a lambda a failed ASSERT leaves only the lambda, so the case would go on
             // with the fixture's first updater.
             ASSERT_TRUE(otherCA);
             auto c = f.configuration();
             c.certificateAuthority = otherCA->certificate.string();
             f.make(c);
         },
         "secure connection", false},
        {"slow server",
         [&](Fixture& f) {
             Reply slow = Reply::text(std::string(64, 'x'));
             slow.chunked = true;
             slow.chunkSize = 8;
             // Eight chunks of 8 bytes, 1.5 s apart, take far longer than the 300 ms allowed
             // below; a single gap is already too long.
             slow.chunkDelay = std::chrono::milliseconds(1500);
             f.server.route("GET", "/feed.json", slow);
             auto c = f.configuration();
             c.timeout = std::chrono::milliseconds(300);
             f.make(c);
         },
         "did not answer in time", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.make(f.configuration());
        c.arrange(f);
        f.check();
        EXPECT_EQ(f.updates->status.get(), Status::failed());
        ASSERT_TRUE(f.updates->errorMessage.get());
        EXPECT_NE(f.updates->errorMessage.get()->find(c.message), std::string::npos) << *f.updates->errorMessage.get();
        // The message is shown to the user and must not contain the server's address.
        EXPECT_EQ(f.updates->errorMessage.get()->find("127.0.0.1"), std::string::npos);
        EXPECT_FALSE(f.updates->releaseNotes.get());
        EXPECT_TRUE(f.updates->canCheck.get());
        EXPECT_EQ(f.server.requestCount("/elsewhere.json"), 0u);
        // Compares whether the signature was requested at all, not how many times.
        EXPECT_EQ(f.server.requestCount("/feed.json.sig") > 0, c.signatureAsked);
        ASSERT_EQ(f.ui.errors.size(), 1u);
        EXPECT_EQ(f.ui.errors[0], *f.updates->errorMessage.get());
    }
}

TEST(FeedUpdater, ARotatedKeyIsAcceptedAndAnOlderSequenceIsRefused) {
    Fixture f;
    SigningKey next;
    auto c = f.configuration();
    // Two keys are configured and the feed is signed with the second alone, so a signature is good
    // if either key matches.
    c.publicKeys = {f.key.publicKey(), next.publicKey()};
    f.make(c);
    const std::string newer = feed({release("1.4.0", "212")}, 43);
    f.serve(newer, next.sign(newer));
    f.check();
    EXPECT_EQ(f.updates->status.get(), Status::available("1.4.0"));

    // A validly signed but older feed cannot hide the update, even in a new updater.
    f.make(c);
    // Signed with the first key, which is accepted too, so the refusal comes from the sequence
    // alone: 42 is below the 43 remembered in the defaults file.
    f.serve(feed({release("1.3.0", "200")}, 42));
    f.check();
    EXPECT_EQ(f.updates->status.get(), Status::failed());
    EXPECT_NE(f.updates->errorMessage.get()->find("older than one already seen"), std::string::npos);
    EXPECT_FALSE(f.updates->releaseNotes.get());
    f.serve(feed({release("1.3.0", "200")}, 43));  // the same sequence again is fine
    f.check();
    EXPECT_EQ(f.updates->status.get(), Status::current());
}

TEST(FeedUpdater, CancellingARunningCheckGoesIdle) {
    Fixture f;
    f.make(f.configuration());
    Reply slow = Reply::text(std::string(64, 'x'));
    slow.chunked = true;
    slow.chunkSize = 8;
    // Eight chunks 2 s apart keep the transfer open for many seconds, so the cancel below meets a
    // check that is still running.
    slow.chunkDelay = std::chrono::milliseconds(2000);
    f.server.route("GET", "/feed.json", slow);
    f.updates->check();
    EXPECT_EQ(f.updates->status.get(), Status::checking());
    EXPECT_FALSE(f.updates->canCheck.get());
    // Waits, for at most about 20 s, until the request has reached the server; cancelling earlier
    // would not test a transfer under way.
    for (int i = 0; i < 2000 && f.server.requestCount("/feed.json") == 0; ++i) f.main.waitAndRun(0.01);
    ASSERT_EQ(f.ui.checking, 1);
    // The status, canCheck and the closed window are expected right after this call, before the
    // executor is pumped again.
    f.ui.cancel();
    EXPECT_EQ(f.updates->status.get(), Status::idle());
    EXPECT_FALSE(f.updates->errorMessage.get());
    EXPECT_TRUE(f.updates->canCheck.get());
    EXPECT_EQ(f.ui.closed, 1);
    // Lets anything the cancelled check still queued run, which must not turn the cancel into an
    // error window.
    f.main.runPending();
    EXPECT_TRUE(f.ui.errors.empty());
}

// The feed answers only when the test lets it: cancelling and checking again
// returns while the cancelled transfer is still held at the server, and that
// transfer's late end changes nothing.
TEST(FeedUpdater, CheckingAgainNeverWaitsForACancelledTransfer) {
    Fixture f;
    ASSERT_TRUE(f.identity);
    f.make(f.configuration());
    // Keeps each request for the feed unanswered until release(), so the order of events does not
    // depend on timing. The signature's route is not held.
    VelmarHTTPTesting::HeldAnswers held;
    const auto body = feed({release("1.4.0", "212")});
    f.server.route("GET", "/feed.json", held.handler(Reply::text(body, 200, "application/json")));
    f.server.route("GET", "/feed.json.sig", Reply::text(f.key.sign(body)));
    f.updates->check();
    ASSERT_TRUE(held.waitForArrivals(1));
    f.ui.cancel();
    EXPECT_EQ(f.updates->status.get(), Status::idle());
    // Counts the transfers whose result is still wanted: a cancelled one drops out at once,
    // although its request is open at the server.
    EXPECT_EQ(f.updater->transfersAwaited(), 0u);
    f.updates->check();
    EXPECT_EQ(f.updates->status.get(), Status::checking());
    EXPECT_EQ(f.updater->transfersAwaited(), 1u);
    // Both requests are at the server, neither answered: the second check did
    // not wait for the first transfer.
    ASSERT_TRUE(held.waitForArrivals(2));
    EXPECT_EQ(held.held(), 2u);
    held.release();
    f.settle();
    EXPECT_EQ(f.updates->status.get(), Status::available("1.4.0"));
    // Both answers carry the same update, but only the second check's result may be used, so the
    // update is shown once.
    EXPECT_EQ(f.ui.found.size(), 1u);
    EXPECT_TRUE(f.ui.errors.empty());
    EXPECT_EQ(f.ui.checking, 2);
    // The cancelled transfer ends on its own thread. Waiting for the threads and then running the
    // queue gives its late result the chance to do damage before the count is checked again.
    ASSERT_TRUE(VelmarPlatform::DetachedWork::waitForThreads(20));
    f.main.runPending();
    EXPECT_EQ(f.ui.found.size(), 1u);

    // An updater that goes while its transfer is held does not wait for it either.
    VelmarHTTPTesting::HeldAnswers again;
    f.server.route("GET", "/feed.json", again.handler(Reply::text(body, 200, "application/json")));
    f.updates->check();
    ASSERT_TRUE(again.waitForArrivals(1));
    f.updates.reset();
    // The adapter shares ownership of the updater, so both have to be released before the updater
    // is destroyed.
    f.updater.reset();
    // The request is still unanswered here, which shows that the destruction returned without
    // waiting for it.
    EXPECT_EQ(again.held(), 1u);
    again.release();
    ASSERT_TRUE(VelmarPlatform::DetachedWork::waitForThreads(20));
    // Not even a task was queued for the updater that is gone, so the executor has nothing to run.
    EXPECT_EQ(f.main.runPending(), 0u);
    EXPECT_EQ(f.ui.found.size(), 1u);
}

TEST(FeedUpdater, ABuildWithoutAFeedOrWithABadOneContactsNothing) {
    // Each change spoils one thing in a valid configuration. "AAAA" decodes to 3 bytes where a key
    // has 32, and the three keys are the same good one repeated, so only their number is at fault.
    struct Case {
        std::string name;
        std::function<void(FeedUpdaterConfiguration&)> change;
        std::string message;
    } cases[] = {
        {"no feed", [](auto& c) { c.feedURL.clear(); }, "has no update feed"},
        {"http feed", [](auto& c) { c.feedURL = "http://127.0.0.1/feed.json"; }, "not a valid https address"},
        {"feed with a user", [](auto& c) { c.feedURL = "https://u@127.0.0.1/feed.json"; }, "not a valid https address"},
        {"no key", [](auto& c) { c.publicKeys.clear(); }, "signing key is not valid"},
        {"short key", [](auto& c) { c.publicKeys = {"AAAA"}; }, "signing key is not valid"},
        {"three keys", [](auto& c) { c.publicKeys = {c.publicKeys[0], c.publicKeys[0], c.publicKeys[0]}; },
         "signing key is not valid"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A good feed is waiting at the server, so the empty request list below comes from the
        // updater's restraint.
        f.serve(feed({release("1.4.0", "212")}));
        auto configuration = f.configuration();
        c.change(configuration);
        f.make(configuration);
        f.updates->start();
        EXPECT_EQ(f.updates->status.get(), Status::failed());
        ASSERT_TRUE(f.updates->errorMessage.get());
        EXPECT_NE(f.updates->errorMessage.get()->find(c.message), std::string::npos);
        f.updates->check();
        // Neither the user's check nor the automatic setting may bring a faulty configuration to
        // life; the setting stays off.
        f.updates->setAutomaticChecks(true);
        EXPECT_FALSE(f.updates->automaticChecks.get());
        EXPECT_FALSE(f.updates->canCheck.get());
        // Three days cover several daily intervals, so a timer left running would show up as a
        // request.
        f.main.advance(3 * 86'400);
        EXPECT_TRUE(f.server.requests().empty());
        EXPECT_EQ(f.ui.checking, 0);
    }
    // The words come through the application's lookup, in the language of
    // each start: a switch between two failed starts is followed.
    struct Fault {
        std::function<void(FeedUpdaterConfiguration&)> change;
        std::string key;
    } faults[] = {
        {[](auto& c) { c.feedURL.clear(); }, "updates.error.no_feed"},
        {[](auto& c) { c.feedURL = "http://127.0.0.1/feed.json"; }, "updates.error.bad_url"},
        {[](auto& c) { c.publicKeys.clear(); }, "updates.error.bad_key"},
    };
    for (auto& fault : faults) {
        SCOPED_TRACE(fault.key);
        Fixture f;
        auto configuration = f.configuration();
        fault.change(configuration);
        std::string language = "en";
        // The lookup reads the language through a reference at each call and answers "en:key", so
        // the message shows both the key and the language used. With an empty language it returns
        // the key itself, which stands for a missing translation.
        auto updater = std::make_shared<FeedUpdater>(
            configuration, f.main, VelmarPlatform::UserDefaults(f.home.configHome() / "d.json"),
            [&language](const std::string& key) { return language.empty() ? key : language + ":" + key; });
        AppUpdates updates(updater, "1.3.0", "200");
        updates.start();
        EXPECT_EQ(updates.errorMessage.get(), "en:" + fault.key);
        language = "de";
        // A failed start may be repeated, and its message is looked up again instead of being kept
        // from the first attempt.
        updates.start();
        EXPECT_EQ(updates.errorMessage.get(), "de:" + fault.key);
        EXPECT_EQ(updates.status.get(), Status::failed());
        // A lookup that knows no words for the key gives the English ones.
        language.clear();
        // Asks the updater directly; the start fails again, so error() holds a value to read.
        EXPECT_EQ(updater->startUpdater().error().description, englishUpdateText(fault.key));
    }
}

TEST(FeedUpdater, AutomaticChecksRunDailyWhenOnAndAnnounceEachBuildOnce) {
    Fixture f;
    f.make(f.configuration());
    f.serve(feed({release("1.4.0", "212")}));
    EXPECT_FALSE(f.updates->automaticChecks.get());  // off by default
    f.updates->start();
    // Two days pass before the setting is turned on, which shows that starting alone schedules
    // nothing.
    f.main.advance(2 * 86'400);
    EXPECT_TRUE(f.server.requests().empty());

    f.updates->setAutomaticChecks(true);
    EXPECT_TRUE(f.updates->automaticChecks.get());
    // The first automatic check comes 300 s after the setting is turned on: nothing at 299, one
    // request a second later.
    f.main.advance(299);
    EXPECT_TRUE(f.server.requests().empty());
    f.main.advance(1);
    f.settle();
    EXPECT_EQ(f.server.requestCount("/feed.json"), 1u);
    EXPECT_EQ(f.updates->status.get(), Status::available("1.4.0"));
    // The clock stands at 2 × 86,400 + 300 = 173,100 s past the base, and the check is stamped
    // with that.
    EXPECT_EQ(f.updates->lastCheck.get(), f.wallBase + 2 * 86'400 + 300);
    EXPECT_EQ(f.ui.found.size(), 1u);
    EXPECT_EQ(f.ui.checking, 0);  // an automatic check shows no progress window

    // A day later: checked again, the same build is not announced again.
    f.main.advance(86'399);
    EXPECT_EQ(f.server.requestCount("/feed.json"), 1u);
    f.main.advance(1);
    f.settle();
    EXPECT_EQ(f.server.requestCount("/feed.json"), 2u);
    EXPECT_EQ(f.ui.found.size(), 1u);
    // A newer build is announced.
    f.serve(feed({release("1.5.0", "300")}));
    f.main.advance(86'400);
    f.settle();
    EXPECT_EQ(f.server.requestCount("/feed.json"), 3u);
    ASSERT_EQ(f.ui.found.size(), 2u);
    EXPECT_EQ(f.ui.found[1].item.version, "300");

    // The setting persists in a new updater, whose first check waits for the day to pass.
    f.make(f.configuration());
    EXPECT_TRUE(f.updates->automaticChecks.get());
    f.updates->start();
    // The short first delay of 300 s does not apply here, because the defaults file remembers the
    // last check and the new updater keeps to the daily interval.
    f.main.advance(86'399);
    EXPECT_EQ(f.server.requestCount("/feed.json"), 3u);
    f.main.advance(1);
    f.settle();
    EXPECT_EQ(f.server.requestCount("/feed.json"), 4u);
    // Turning the setting off also drops the check already scheduled, so three more days leave the
    // count at 4.
    f.updates->setAutomaticChecks(false);
    f.main.advance(3 * 86'400);
    EXPECT_EQ(f.server.requestCount("/feed.json"), 4u);
}

TEST(FeedUpdater, TheSigningScriptSignsWhatTheUpdaterAccepts) {
    Fixture f;
    // The private key in PEM, as a release manager would keep it (outside the repository).
    const auto keyFile = f.home.root() / "feed-key.pem";
    {
        // The block closes the file at its end, so the key is completely written before the script
        // reads it.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(keyFile.c_str(), "w"), BIO_free);
        // No cipher and no passphrase are given, so the PEM is unencrypted and the script can run
        // without asking.
        ASSERT_TRUE(PEM_write_bio_PrivateKey(bio.get(), f.key.get(), nullptr, nullptr, 0, nullptr, nullptr));
    }
    const std::string body = feed({release("1.4.0", "212")});
    const auto feedFile = f.home.root() / "feed.json";
    // The temporary stream closes at the end of the statement, and binary mode keeps the file's
    // bytes equal to body, against which the signature is verified below.
    std::ofstream(feedFile, std::ios::binary) << body;
    const std::string command = "bash '" VELMAR_SOURCE_ROOT "/scripts/sign-update-feed.sh' '" + keyFile.string() +
                                "' '" + feedFile.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The script leaves its signature beside the feed, under the feed's name with ".sig" added.
    std::ifstream in(feedFile.string() + ".sig", std::ios::binary);
    const std::string signature((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(verifyFeedSignature(body, signature, {f.key.publicKey()}));
    // The signature covers the exact bytes: a single added line end makes it invalid, so a signed
    // feed must be published unchanged.
    EXPECT_FALSE(verifyFeedSignature(body + "\n", signature, {f.key.publicKey()}));
}
