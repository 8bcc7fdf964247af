#pragma once
// Our own update framework: it asks one signed feed whether a newer build
// exists and tells the user. It never downloads, installs or runs anything;
// a newer version is installed the way this copy was.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/DetachedWork.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarUpdates/UpdateFramework.h"

namespace VelmarUpdates {

// The framework's own windows, drawn by the application.
class UpdaterUserInterface {
public:
    struct FoundUpdate {
        UpdateItem item;
        std::string runningVersion;
        // On the mirror host only; opened in the browser.
        std::optional<std::string> downloadPage;
    };
    virtual ~UpdaterUserInterface() = default;
    virtual void showChecking(std::function<void()> cancel) = 0;
    virtual void closeChecking() = 0;
    virtual void showFound(const FoundUpdate& found, std::function<void()> releaseNotes, std::function<void()> later) = 0;
    // compatible: the feed names this build or an older one for this architecture.
    virtual void showNoUpdate(bool compatible) = 0;
    virtual void showError(const std::string& message) = 0;
};

struct FeedUpdaterConfiguration {
    std::string feedURL;                  // https only; empty: no feed, no checks
    std::vector<std::string> publicKeys;  // raw Ed25519 keys in Base64, one or two
    std::string runningVersion;
    std::string runningBuild;
    std::string architecture{buildArchitecture()};
    std::string mirrorHost = configuredMirrorHost();
    std::chrono::milliseconds timeout{30'000};
    std::string certificateAuthority;  // tests only
    double firstAutomaticDelay = 300;   // seconds after start
    double automaticInterval = 86'400;  // seconds between automatic checks
};

// The build's own configuration: the feed URL and keys of the CMake cache.
FeedUpdaterConfiguration buildConfiguration(std::string runningVersion, std::string runningBuild);
bool buildHasFeed();

// Keyed error texts; an empty answer falls back to English.
using UpdateTextLookup = std::function<std::string(const std::string& key)>;
std::string englishUpdateText(const std::string& key);

namespace FeedError {
inline constexpr std::int64_t noFeed = 2001;
inline constexpr std::int64_t badURL = 2002;
inline constexpr std::int64_t badKey = 2003;
inline constexpr std::int64_t network = 2010;
inline constexpr std::int64_t secureConnection = 2011;
inline constexpr std::int64_t timedOut = 2012;
inline constexpr std::int64_t tooLarge = 2013;
inline constexpr std::int64_t status = 2014;
inline constexpr std::int64_t signature = 2020;
inline constexpr std::int64_t malformed = 2021;
inline constexpr std::int64_t replayed = 2022;
}  // namespace FeedError

inline constexpr std::uint64_t maximumFeedBytes = 1 << 20;
inline constexpr std::uint64_t maximumSignatureBytes = 256;

// Whether `signature` (Base64, blanks at the end allowed) is an Ed25519
// signature of `bytes` by one of `publicKeys` (raw, Base64).
bool verifyFeedSignature(std::string_view bytes, std::string_view signature, const std::vector<std::string>& publicKeys);

class FeedUpdater final : public UpdateFramework {
public:
    FeedUpdater(FeedUpdaterConfiguration configuration, VelmarPlatform::Executor& main,
                VelmarPlatform::UserDefaults defaults, UpdateTextLookup text = {}, VelmarPlatform::WallClock clock = {});
    ~FeedUpdater() override;
    FeedUpdater(const FeedUpdater&) = delete;
    FeedUpdater& operator=(const FeedUpdater&) = delete;

    void setUserInterface(UpdaterUserInterface* ui) { ui_ = ui; }

    void setDelegate(UpdaterDelegate* delegate) override { delegate_ = delegate; }
    std::expected<void, UpdateError> startUpdater() override;
    void checkForUpdates() override { begin(CheckKind::user); }
    void setAutomaticChecks(bool on) override;
    // Stops a running check: it aborts as cancelled by the user.
    void cancel();

    VelmarPlatform::Property<bool>& canCheck() override { return canCheck_; }
    VelmarPlatform::Property<bool>& automaticChecks() override { return automaticChecks_; }
    VelmarPlatform::Property<std::optional<double>>& lastCheck() override { return lastCheck_; }

    bool configured() const { return !configurationError_; }
    bool checking() const { return checking_; }
    // Transfers whose answer is still awaited; a cancelled one is not.
    std::size_t transfersAwaited() const { return transfers_.active(); }

    static constexpr const char* automaticChecksKey = "updater.automaticChecks";
    static constexpr const char* lastCheckKey = "updater.lastCheckAt";
    static constexpr const char* lastSequenceKey = "updater.lastFeedSequence";
    static constexpr const char* announcedBuildKey = "updater.announcedBuild";

    struct Fetched;

private:
    void begin(CheckKind kind);
    void finish(std::uint64_t generation, CheckKind kind, Fetched fetched);
    void conclude(CheckKind kind, const std::optional<UpdateError>& error);
    void schedule();
    UpdateError error(std::int64_t code, const std::string& key) const;
    void updateCanCheck();

    FeedUpdaterConfiguration configuration_;
    VelmarPlatform::Executor& main_;
    VelmarPlatform::UserDefaults defaults_;
    UpdateTextLookup text_;
    VelmarPlatform::WallClock clock_;
    // The fault's code and text key; its words are looked up at each start,
    // so a failed start speaks the current language.
    struct ConfigurationError {
        std::int64_t code;
        std::string key;
    };
    std::optional<ConfigurationError> configurationError_;
    UpdaterDelegate* delegate_ = nullptr;
    UpdaterUserInterface* ui_ = nullptr;
    VelmarPlatform::Property<bool> canCheck_;
    VelmarPlatform::Property<bool> automaticChecks_;
    VelmarPlatform::Property<std::optional<double>> lastCheck_;
    bool started_ = false;
    bool checking_ = false;
    CheckKind checkKind_ = CheckKind::user;
    std::uint64_t generation_ = 0;
    VelmarPlatform::ExecutorHandle timer_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // A cancelled transfer ends on its own thread; nothing waits for it.
    VelmarPlatform::DetachedWork transfers_{main_};
    VelmarPlatform::DetachedWork::Job transfer_ = 0;
};

}  // namespace VelmarUpdates
