/*
 * Checks a signed JSON feed for a newer release and reports the outcome to a delegate and, if
 * there is one, a user interface. begin starts a transfer whose worker runs fetchFeed on a copy of
 * the configuration, and the closure it returns calls finish, which picks the release and ends in
 * conclude. startUpdater must have succeeded before a check can begin. checking_ admits one check
 * at a time, generation_ makes the result of a cancelled one void, and alive_ does the same for
 * callbacks that outlast the updater.
 */
#include "VelmarUpdates/FeedUpdater.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>
#include <nlohmann/json.hpp>

#include "VelmarPlatform/Base64.h"
#include "VelmarRuntime/http/HTTPClient.h"

#ifndef VELMAR_UPDATE_FEED_URL
#define VELMAR_UPDATE_FEED_URL ""
#endif
#ifndef VELMAR_UPDATE_PUBLIC_KEYS
#define VELMAR_UPDATE_PUBLIC_KEYS ""
#endif

namespace VelmarUpdates {

namespace {

using Clock = std::chrono::steady_clock;

// An empty text is refused, so an accepted build has at least one digit, as compareBuilds needs.
bool digitsOnly(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Accepts "7" and "1.20.3"; refuses "1..2", ".5", "5." and anything with a letter or sign.
bool dottedDigits(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    bool lastDot = false;
    for (unsigned char c : text) {
        if (c == '.') {
            if (lastDot) return false;
            lastDot = true;
        } else if (c >= '0' && c <= '9') {
            lastDot = false;
        } else {
            return false;
        }
    }
    return true;
}

// Builds are compared as numbers of any length.
int compareBuilds(std::string_view a, std::string_view b) {
    // Keeps the last digit, so "007" becomes "7" and "000" becomes "0". Without leading zeros the
    // longer number is the larger one: "99" against "100" is settled by length, where comparing
    // text would put "99" last.
    auto strip = [](std::string_view s) {
        while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
        return s;
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // At equal length the order of the digits as text is also their order as numbers.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A raw Ed25519 public key is exactly 32 bytes long.
std::optional<std::vector<std::uint8_t>> decodeKey(std::string_view key) {
    auto bytes = VelmarPlatform::base64Decode(key);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    return bytes;
}

// A signature file often ends in a newline, which has to go before the Base64 text is decoded.
std::string_view trimmedEnd(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

const std::map<std::string, std::string>& englishTexts() {
    static const std::map<std::string, std::string> texts = {
        {"updates.error.no_feed",
         "This build of Velmarix has no update feed, so it does not check for updates. Install newer versions the way "
         "you installed this one."},
        {"updates.error.bad_url", "This build's update feed address is not a valid https address, so it does not check for updates."},
        {"updates.error.bad_key", "This build's update signing key is not valid, so it does not check for updates."},
        {"updates.error.network", "The update feed could not be reached."},
        {"updates.error.secure_connection", "A secure connection to the update feed could not be made."},
        {"updates.error.timed_out", "The update feed did not answer in time."},
        {"updates.error.too_large", "The update feed is larger than allowed."},
        {"updates.error.status", "The update feed answered with an error."},
        {"updates.error.signature", "The update feed's signature is not valid, so it was ignored."},
        {"updates.error.malformed", "The update feed could not be read."},
        {"updates.error.replayed", "The update feed is older than one already seen, so it was ignored."},
    };
    return texts;
}

// Gives the error code and the key of its message. A cancelled transfer has no message, because
// finish reports it without showing an error; kinds not named here count as network errors.
std::pair<std::int64_t, std::string> transferError(VelmarHTTP::FailureKind kind) {
    using K = VelmarHTTP::FailureKind;
    switch (kind) {
    case K::declaredTooLarge:
    case K::tooLarge: return {FeedError::tooLarge, "updates.error.too_large"};
    case K::timedOut: return {FeedError::timedOut, "updates.error.timed_out"};
    case K::secureConnection: return {FeedError::secureConnection, "updates.error.secure_connection"};
    case K::cancelled: return {userCancelledCode, ""};
    default: return {FeedError::network, "updates.error.network"};
    }
}

// An absent key is fine and leaves valid alone. A key that is present but holds no secure address,
// null included, sets valid to false. It is not set back to true, so one flag can serve several
// calls in a row.
std::optional<std::string> optionalURL(const nlohmann::json& release, const char* key, bool& valid) {
    const auto found = release.find(key);
    if (found == release.end()) return std::nullopt;
    if (!found->is_string() || !isSecureAddress(found->get<std::string>())) {
        valid = false;
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

struct FeedUpdater::Fetched {
    std::int64_t code = 0;  // 0: a verified feed
    std::string key;
    std::int64_t sequence = 0;
    std::vector<UpdateItem> releases;  // each one valid; of any architecture
};

namespace {

// Runs on the worker: the feed and its signature, verified, then read.
FeedUpdater::Fetched fetchFeed(const FeedUpdaterConfiguration& configuration, std::stop_token stop) {
    // Failures return early with a code and a message key, before a sequence or release is stored;
    // code 0 remains only if the end is reached.
    FeedUpdater::Fetched out;
    auto get = [&](const std::string& url, std::uint64_t limit) {
        VelmarHTTP::Request request;
        request.url = VelmarHTTP::parseURL(url);
        request.timeout = configuration.timeout;
        request.limit = limit;
        request.decodeContent = false;  // the signature covers the bytes as served
        request.protocols = "https";
        request.certificateAuthority = configuration.certificateAuthority;
        request.headers = {{"Cache-Control", "no-cache"}};
        return VelmarHTTP::perform(std::move(request), stop);
    };
    auto fail = [&](std::int64_t code, std::string key) {
        out.code = code;
        out.key = std::move(key);
        return out;
    };
    auto feed = get(configuration.feedURL, maximumFeedBytes);
    if (!feed) {
        auto [code, key] = transferError(feed.error().kind);
        return fail(code, key);
    }
    if (feed->status < 200 || feed->status > 299) return fail(FeedError::status, "updates.error.status");
    // The suffix goes on the very end of the address. The constructor refuses a feed address with
    // a fragment, which would swallow the suffix and so request the feed itself again.
    auto signature = get(configuration.feedURL + ".sig", maximumSignatureBytes);
    if (!signature) {
        auto [code, key] = transferError(signature.error().kind);
        return fail(code, key);
    }
    if (signature->status < 200 || signature->status > 299) return fail(FeedError::status, "updates.error.status");
    // Comes before parsing, so only bytes signed with a configured key are read as JSON.
    if (!verifyFeedSignature(feed->body, signature->body, configuration.publicKeys))
        return fail(FeedError::signature, "updates.error.signature");

    // With exceptions turned off, a syntax error gives a discarded value, which is not an object
    // and so falls under the next check.
    const auto json = nlohmann::json::parse(feed->body, nullptr, false);
    if (!json.is_object()) return fail(FeedError::malformed, "updates.error.malformed");
    const auto schema = json.find("schemaVersion");
    const auto sequence = json.find("sequence");
    const auto releases = json.find("releases");
    if (schema == json.end() || !schema->is_number_integer() || schema->get<std::int64_t>() != 1 ||
        sequence == json.end() || !sequence->is_number_integer() || sequence->get<std::int64_t>() < 0 ||
        releases == json.end() || !releases->is_array())
        return fail(FeedError::malformed, "updates.error.malformed");
    out.sequence = sequence->get<std::int64_t>();
    // From here on a bad entry is left out and the rest of the feed still counts, unlike the
    // fields above, which reject the whole feed.
    for (const auto& release : *releases) {
        if (!release.is_object()) continue;
        // A value of the wrong type reads as missing, so a build given as the number 42 drops the
        // release.
        auto text = [&](const char* key) -> std::optional<std::string> {
            const auto found = release.find(key);
            if (found == release.end() || !found->is_string()) return std::nullopt;
            return found->get<std::string>();
        };
        UpdateItem item;
        auto display = text("displayVersion");
        auto build = text("version");
        auto architecture = text("architecture");
        // These three are required; finish relies on the build being digits only when it calls
        // compareBuilds.
        if (!display || !dottedDigits(*display) || !build || !digitsOnly(*build) || !architecture) continue;
        bool valid = true;
        item.displayVersion = *display;
        item.version = *build;
        item.architecture = *architecture;
        item.publishedAt = text("publishedAt").value_or("");
        item.fullReleaseNotesURL = optionalURL(release, "fullReleaseNotesURL", valid);
        item.releaseNotesURL = optionalURL(release, "releaseNotesURL", valid);
        item.downloadPageURL = optionalURL(release, "downloadPageURL", valid);
        // One unacceptable address is enough to leave out the release, even if its other addresses
        // are fine.
        if (valid) out.releases.push_back(std::move(item));
    }
    return out;
}

}  // namespace

std::string englishUpdateText(const std::string& key) {
    const auto& texts = englishTexts();
    const auto found = texts.find(key);
    // An unknown key comes back unchanged, so there is still something to show.
    return found == texts.end() ? key : found->second;
}

bool buildHasFeed() { return std::string_view(VELMAR_UPDATE_FEED_URL).size() > 0; }

FeedUpdaterConfiguration buildConfiguration(std::string runningVersion, std::string runningBuild) {
    FeedUpdaterConfiguration configuration;
    configuration.feedURL = VELMAR_UPDATE_FEED_URL;
    std::string_view keys = VELMAR_UPDATE_PUBLIC_KEYS;
    // The cache variable is a CMake list: keys joined by ';'.
    while (!keys.empty()) {
        // Without a further separator the rest of the text is the last key. Empty pieces are
        // skipped: "A;;B" gives the two keys A and B.
        const auto end = keys.find(';');
        if (auto key = keys.substr(0, end); !key.empty()) configuration.publicKeys.emplace_back(key);
        if (end == std::string_view::npos) break;
        keys.remove_prefix(end + 1);
    }
    configuration.runningVersion = std::move(runningVersion);
    configuration.runningBuild = std::move(runningBuild);
    return configuration;
}

// One matching key is enough, so a feed signed with either of two configured keys passes. A key
// that cannot be decoded or loaded is skipped and the next one tried.
bool verifyFeedSignature(std::string_view bytes, std::string_view signature, const std::vector<std::string>& publicKeys) {
    const auto decoded = VelmarPlatform::base64Decode(trimmedEnd(signature));
    // An Ed25519 signature is exactly 64 bytes long.
    if (!decoded || decoded->size() != 64) return false;
    for (const auto& text : publicKeys) {
        const auto key = decodeKey(text);
        if (!key) continue;
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!pkey || !context) continue;
        // Ed25519 does its own hashing, so no digest is named here, and OpenSSL verifies it only
        // in one call over the whole message.
        if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) continue;
        if (EVP_DigestVerify(context.get(), decoded->data(), decoded->size(),
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1)
            return true;
    }
    return false;
}

FeedUpdater::FeedUpdater(FeedUpdaterConfiguration configuration, VelmarPlatform::Executor& main,
                         VelmarPlatform::UserDefaults defaults, UpdateTextLookup text, VelmarPlatform::WallClock clock)
    : configuration_(std::move(configuration)),
      main_(main),
      defaults_(std::move(defaults)),
      text_(std::move(text)),
      clock_(std::move(clock)) {
    // The first problem found is kept, not thrown: the object can still be used, and startUpdater
    // returns the error on each call. One or two keys are allowed, and each must decode.
    if (configuration_.feedURL.empty()) {
        configurationError_ = ConfigurationError{FeedError::noFeed, "updates.error.no_feed"};
    } else if (!isSecureAddress(configuration_.feedURL) || URLParts::parse(configuration_.feedURL)->fragment ||
               !VelmarHTTP::parseURL(configuration_.feedURL)) {
        configurationError_ = ConfigurationError{FeedError::badURL, "updates.error.bad_url"};
    } else if (configuration_.publicKeys.empty() || configuration_.publicKeys.size() > 2 ||
               !std::ranges::all_of(configuration_.publicKeys, [](const auto& k) { return decodeKey(k).has_value(); })) {
        configurationError_ = ConfigurationError{FeedError::badKey, "updates.error.bad_key"};
    }
    // An updater with a configuration error does not take over the stored choice, so it does not
    // report automatic checks as on.
    if (configured()) automaticChecks_.set(defaults_.boolValue(automaticChecksKey, false));
    lastCheck_.set(defaults_.doubleValue(lastCheckKey));
}

FeedUpdater::~FeedUpdater() {
    // Goes first: the timer and the interface hold weak references to alive_ and do nothing once
    // it has expired, even if they are called later.
    alive_.reset();
    if (timer_) main_.cancel(timer_);
    transfers_.stopAll();
}

UpdateError FeedUpdater::error(std::int64_t code, const std::string& key) const {
    UpdateError e;
    e.code = code;
    std::string description = text_ ? text_(key) : std::string();
    // A lookup that gives nothing, or just echoes the key, is taken as having no translation, and
    // the English text is used.
    e.description = description.empty() || description == key ? englishUpdateText(key) : description;
    return e;
}

void FeedUpdater::updateCanCheck() { canCheck_.set(started_ && configured() && !checking_); }

std::expected<void, UpdateError> FeedUpdater::startUpdater() {
    if (configurationError_) return std::unexpected(error(configurationError_->code, configurationError_->key));
    // A second call succeeds without setting up the timer again.
    if (!started_) {
        started_ = true;
        updateCanCheck();
        schedule();
    }
    return {};
}

void FeedUpdater::setAutomaticChecks(bool on) {
    // Without a valid configuration the choice is neither stored nor shown.
    if (!configured()) return;
    (void)defaults_.set(automaticChecksKey, on);
    automaticChecks_.set(on);
    schedule();
}

// Replaces the timer instead of adding one, so it can be called after each change. When automatic
// checks have been turned off, it just cancels.
void FeedUpdater::schedule() {
    if (timer_) main_.cancel(timer_);
    timer_ = 0;
    if (!started_ || !automaticChecks_.get()) return;
    const double now = VelmarPlatform::now(clock_);
    double delay = configuration_.firstAutomaticDelay;
    // Waits for what is left of the interval, but not less than the first delay. Suppose an
    // interval of 86400 and a first delay of 60: a check 86000 ago leaves 400, so the wait is 400;
    // one 86390 ago leaves 10, so the wait is 60.
    if (const auto last = defaults_.doubleValue(lastCheckKey); last && now - *last <= configuration_.automaticInterval)
        delay = std::max(delay, *last + configuration_.automaticInterval - now);
    std::weak_ptr<int> alive = alive_;
    timer_ = main_.postAfter(delay, [this, alive] {
        if (alive.expired()) return;
        // This timer has already fired; clearing its number keeps schedule from cancelling it
        // below.
        timer_ = 0;
        if (canCheck_.get()) begin(CheckKind::automatic);
        // After a check the next one is a day later; with one still running, soon after it.
        schedule();
    });
}

void FeedUpdater::begin(CheckKind kind) {
    if (!canCheck_.get()) return;
    // A refusal by the delegate leaves no trace: the time of the last check and the timer stay as
    // they were.
    if (delegate_ && !delegate_->mayPerformCheck(kind)) return;
    checking_ = true;
    checkKind_ = kind;
    updateCanCheck();
    // Stored at the start, so a check that fails or is cancelled also counts towards the interval.
    const double now = VelmarPlatform::now(clock_);
    (void)defaults_.set(lastCheckKey, now);
    lastCheck_.set(now);
    // The result carries this number back, and finish compares it with the current one.
    const auto generation = ++generation_;
    if (kind == CheckKind::user && ui_) ui_->showChecking([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) cancel();
    });
    // The worker gets its own copy and does not read this object's members; this is used only in
    // the closure that it returns.
    auto configuration = configuration_;
    transfers_.stop(transfer_);
    transfer_ = transfers_.start([configuration, generation, kind, this](std::stop_token stop) -> std::function<void()> {
        auto fetched = fetchFeed(configuration, stop);
        // An empty function means there is nothing to deliver; cancel has by then reported the end
        // itself.
        if (stop.stop_requested()) return {};
        // Runs only while this updater lives and the check was not cancelled.
        return [this, generation, kind, fetched = std::move(fetched)]() mutable {
            finish(generation, kind, std::move(fetched));
        };
    });
}

void FeedUpdater::cancel() {
    if (!checking_) return;
    // Raised first, so a result that was already on its way finds another number in finish and is
    // dropped. Otherwise the check could be concluded twice.
    ++generation_;
    transfers_.stop(std::exchange(transfer_, 0));
    if (ui_ && checkKind_ == CheckKind::user) ui_->closeChecking();
    UpdateError cancelled;
    cancelled.code = userCancelledCode;
    cancelled.description = "";
    if (delegate_) delegate_->didAbort(cancelled);
    conclude(checkKind_, cancelled);
}

void FeedUpdater::conclude(CheckKind kind, const std::optional<UpdateError>& error) {
    // Cleared before the delegate hears of the end, so canCheck_ is already up to date when
    // didFinishCycle runs.
    checking_ = false;
    updateCanCheck();
    if (delegate_) delegate_->didFinishCycle(kind, error);
}

// Tells the delegate the outcome first and concludes last. Each path after the generation check
// calls conclude once; leaving it out would keep checking_ set and block later checks.
void FeedUpdater::finish(std::uint64_t generation, CheckKind kind, Fetched fetched) {
    if (generation != generation_) return;
    const bool user = kind == CheckKind::user;
    if (user && ui_) ui_->closeChecking();
    auto fail = [&](const UpdateError& e) {
        if (delegate_) delegate_->didAbort(e);
        // Errors of automatic checks reach the delegate but open no window.
        if (user && ui_ && e.code != userCancelledCode) ui_->showError(e.description);
        conclude(kind, e);
    };
    if (fetched.code == userCancelledCode) {
        UpdateError cancelled;
        cancelled.code = userCancelledCode;
        return fail(cancelled);
    }
    if (fetched.code != 0) return fail(error(fetched.code, fetched.key));
    // The same sequence is accepted again, only a lower one is refused: after 12, a feed with 12
    // passes and one with 11 does not. The first feed has nothing to be compared with.
    if (const auto last = defaults_.integerValue(lastSequenceKey); last && fetched.sequence < *last)
        return fail(error(FeedError::replayed, "updates.error.replayed"));
    (void)defaults_.set(lastSequenceKey, fetched.sequence);

    // The first pair covers releases for this architecture, the second any architecture. They
    // point into fetched.releases, so that list must not change while they are in use.
    const UpdateItem* newest = nullptr;
    const UpdateItem* running = nullptr;
    const UpdateItem* newestAny = nullptr;
    const UpdateItem* runningAny = nullptr;
    for (const auto& release : fetched.releases) {
        // A build such as "–" can go through the comparison, but the digit test then keeps it from
        // counting as the same.
        const bool same = compareBuilds(release.version, configuration_.runningBuild) == 0 &&
                          digitsOnly(configuration_.runningBuild);
        if (!newestAny || compareBuilds(release.version, newestAny->version) > 0) newestAny = &release;
        if (same && !runningAny) runningAny = &release;
        if (release.architecture != configuration_.architecture) continue;
        if (!newest || compareBuilds(release.version, newest->version) > 0) newest = &release;
        if (same) running = &release;
    }
    // A running build that is no number (a development build's "–") is older than every release.
    const std::string runningBuild = digitsOnly(configuration_.runningBuild) ? configuration_.runningBuild : "0";
    if (newest && compareBuilds(newest->version, runningBuild) > 0) {
        // Copied because the callbacks below may run after fetched is gone.
        const UpdateItem item = *newest;
        if (delegate_) delegate_->didFindValidUpdate(item);
        bool show = user;
        // An automatic check shows a given build once: with "41" stored, "42" is shown and stored,
        // and the next automatic check that finds "42" stays quiet. A check by the user shows it
        // each time and does not change the stored build.
        if (!user && defaults_.stringValue(announcedBuildKey) != item.version) {
            (void)defaults_.set(announcedBuildKey, item.version);
            show = true;
        }
        if (show && ui_) {
            UpdaterUserInterface::FoundUpdate found{item, configuration_.runningVersion, std::nullopt};
            if (item.downloadPageURL) {
                const auto parts = URLParts::parse(*item.downloadPageURL);
                // The page is passed on only if its host is exactly the configured one; otherwise
                // the update is still shown, but without a page.
                if (parts && parts->host == configuration_.mirrorHost) found.downloadPage = item.downloadPageURL;
            }
            std::weak_ptr<int> alive = alive_;
            // The first callback opens the release notes if the delegate is willing to. The second
            // reports a dismissal, which AppUpdates turns into an idle status. Both may be called
            // after the updater is gone, hence the weak reference.
            ui_->showFound(
                found,
                [this, alive, item] {
                    if (alive.expired() || !delegate_) return;
                    if (delegate_->shouldHandleShowingVersionHistory(item)) delegate_->showVersionHistory(item);
                },
                [this, alive] {
                    if (alive.expired() || !delegate_) return;
                    UpdateError dismissed;
                    dismissed.code = installationCancelledCode;
                    delegate_->didAbort(dismissed);
                });
        }
        conclude(kind, std::nullopt);
        return;
    }
    UpdateError none;
    none.code = noUpdateErrorCode;  // the details carry the outcome; the code is never acted on
    // Stays 3 when the feed has no release for this architecture.
    std::int64_t reason = 3;
    const UpdateItem* latest = nullptr;
    if (newest) {
        // A newest build of 41 gives 1 if 41 is running and 2 if 42 is running; a higher one was
        // handled above.
        reason = compareBuilds(newest->version, runningBuild) == 0 ? 1 : 2;
        // The running release is preferred, so the notes offered fit the installed build; the
        // newest stands in if the feed does not list it.
        latest = running ? running : newest;
    } else {
        latest = runningAny ? runningAny : newestAny;
    }
    // Must be stored as std::int64_t: AppUpdates asks for exactly that type and would take another
    // as no reason.
    none.details[noUpdateReasonKey] = reason;
    if (latest) none.details[latestItemKey] = *latest;
    if (delegate_) delegate_->didNotFindUpdate(none);
    // True means the running build is up to date, false that nothing in the feed fits this
    // architecture.
    if (user && ui_) ui_->showNoUpdate(reason != 3);
    conclude(kind, none);
}

}  // namespace VelmarUpdates
