#pragma once
// The queue between the coordination ledger and background delivery, in
// "background-events.json": the events that wait for their recipients and
// the watches of tasks whose outcome an agent waits for. An event leaves
// only when it is acknowledged; nothing expires by time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "VelmarControl/ControlBackgroundDelivery.h"
#include "VelmarControl/ControlBackgroundMailbox.h"
#include "VelmarControl/ControlBackgroundSettings.h"
#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/ControlLedgerRecords.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

class ControlBackgroundStore {
public:
    template <typename T>
    using Result = std::expected<T, ControlFailure>;

    static constexpr const char* fileName = "background-events.json";
    static constexpr std::size_t maximumBytes = 4194304;
    static constexpr std::size_t maximumWatches = 1024;
    static constexpr std::size_t maximumRecords = 2048;

    struct Watch {
        VelmarCore::UUID taskID;
        ControlBackgroundRecipient recipient;
        VelmarCore::Date createdAt;
        bool notifyWorker = false;

        bool operator==(const Watch&) const = default;

        VelmarCore::JSON toJSON() const;
        static std::expected<Watch, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
    };

    struct Records {
        std::vector<Watch> watches;
        std::vector<ControlBackgroundRecord> events;

        VelmarCore::JSON toJSON() const;
        static std::expected<Records, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
    };

    // Without a root: the default control directory. Touches no file.
    explicit ControlBackgroundStore(std::optional<std::filesystem::path> root = std::nullopt);

    // Grows with every acknowledgement; a snapshot of the ledger read under
    // an older version must not queue anything.
    std::uint64_t reconciliationVersion();

    // The task's origin waits for the task's outcome.
    Result<void> watch(const ControlTask& task, bool notifyWorker);
    // Derives the due events from a snapshot of the ledger.
    Result<void> reconcile(const std::vector<ControlTask>& tasks, const std::vector<ControlMessage>& messages,
                           std::optional<std::uint64_t> version);
    // False only for a stale version.
    Result<bool> enqueueMessage(const ControlMessage& message, const ControlCaller& recipient,
                                std::optional<std::uint64_t> version);
    Result<void> enqueueAssignment(const ControlTask& task, const ControlCaller& recipient);
    // Oldest event first.
    Result<std::vector<ControlBackgroundRecord>> pending();
    Result<std::vector<ControlBackgroundRecord>> recoveryCandidates();
    Result<void> recoverConsumed(const std::vector<ControlBackgroundRecord>& consumed, VelmarCore::Date now);
    Result<void> discardRecipient(const VelmarCore::UUID& projectID, const VelmarCore::UUID& sessionID,
                                  VelmarCore::Date now);
    Result<void> acknowledge(const ControlCaller& caller, const std::optional<VelmarCore::UUID>& taskID,
                             const std::set<VelmarCore::UUID>& messageIDs, VelmarCore::Date now);

private:
    Result<Records> load();
    Result<void> save(const Records& records);
    static bool retireAcknowledged(Records& records);
    static ControlBackgroundEvent messageEvent(const ControlMessage& message, std::string kind);
    static Result<void> append(Records& records, ControlBackgroundRecord record);

    std::mutex mutex_;
    PrivateControlFiles files_;
    std::uint64_t readVersion_ = 0;
};

}  // namespace VelmarControl
