#pragma once
// Background coordination events queued as user turns into a running Codex
// conversation through its app-server, with one receipt file per event in
// "codex-delivery" of the control folder, so that a delivery whose outcome
// was never seen is looked for in the conversation instead of being sent a
// second time.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>

#include "VelmarControl/ControlFileError.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarCore/Date.h"
#include "VelmarCore/UUID.h"
#include "VelmarRuntime/CodexBackgroundProxy.h"
#include "VelmarRuntime/CommandFailure.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

enum class CodexBackgroundDeliveryFailure { unavailable, invalidRequest, uncertainDelivery };

// A failure of this road: its own cases, the proxy's, the journal's file
// errors and the cancellation (a `CommandFailure` of origin `cancelled`).
using CodexDeliveryError =
    std::variant<CodexBackgroundDeliveryFailure, CodexBackgroundProxy::Failure, VelmarControl::ControlFileError, CommandFailure>;

class CodexBackgroundDeliveryJournal {
public:
    struct Receipt {
        std::string conversationID;
        bool accepted = false;
        VelmarCore::Date createdAt;
    };

    template <typename T = void>
    using Result = std::expected<T, VelmarControl::ControlFileError>;

    static constexpr std::int64_t maximumReceiptBytes = 4096;

    explicit CodexBackgroundDeliveryJournal(std::filesystem::path root) : root_(std::move(root)) {}

    Result<> write(const VelmarCore::UUID& eventID, const std::string& conversationID, bool accepted) const;
    Result<> remove(const VelmarCore::UUID& eventID) const;
    // Deletes confirmed receipts of events that are not pending.
    Result<> prune(const std::set<VelmarCore::UUID>& pendingEventIDs) const;
    Result<std::optional<Receipt>> read(const VelmarCore::UUID& eventID) const;

    const std::filesystem::path& root() const { return root_; }

private:
    // The journal folder, made private when absent, opened and checked.
    Result<VelmarPlatform::OpenFolder> directory() const;
    Result<std::optional<Receipt>> read(const VelmarPlatform::OpenFolder& folder, const std::string& name) const;

    std::filesystem::path root_;
};

class CodexBackgroundDelivery {
public:
    static constexpr std::size_t maximumPromptBytes = 32000;
    static constexpr int loadedPageLimit = 32;
    static constexpr int markerPageLimit = 10;

    explicit CodexBackgroundDelivery(const std::filesystem::path& root);

    // True when the event is in the conversation (now or earlier); false when
    // nothing was delivered and nothing is uncertain.
    std::expected<bool, CodexDeliveryError> enqueue(const std::filesystem::path& executable, const Environment& environment,
                                                    const std::string& conversationID, const VelmarCore::UUID& eventID,
                                                    const std::string& prompt, const std::optional<std::string>& socketURL,
                                                    std::stop_token stop = {});
    std::expected<void, CodexDeliveryError> prune(std::set<VelmarCore::UUID> pendingEventIDs);

    const CodexBackgroundDeliveryJournal& journal() const { return journal_; }

    // The first line of every queued turn.
    static std::string marker(const VelmarCore::UUID& eventID);

private:
    std::expected<bool, CodexDeliveryError> deliver(CodexBackgroundProxy& proxy, const std::string& conversationID,
                                                    const VelmarCore::UUID& eventID, const std::string& prompt,
                                                    bool unconfirmed, std::stop_token stop);

    CodexBackgroundDeliveryJournal journal_;
    std::mutex mutex_;  // guards inFlight_
    std::set<VelmarCore::UUID> inFlight_;
};

// A text for the user of any failure of this road.
std::string describeDelivery(const CodexDeliveryError& error);

}  // namespace VelmarRuntime
