/*
 * Declares the class that joins the control stores, the settings model and the workspace, and owns
 * the threads that do the work. A request enters at handle; authorize yields an MCPControlContext
 * naming the caller and its target, and the later steps take that context as an argument. The
 * context is only a snapshot, so an effect checks the live state again shortly before it acts.
 * Failures come back as values in Result, so every step's result has to be tested before it is
 * used. The members from mutex_ onward are the state that the main thread and the workers share.
 */
#pragma once
// The application side of the control plane. Every 0.25 s a service pass
// refreshes the heartbeat, reconciles waiting approvals and hands each new
// request of the control mailbox to a worker thread, which checks,
// authorizes and answers it; at most one effect runs at a time in the whole
// host. Host state sits under one lock; the settings model is read and
// changed on the main thread (the executor's), the stores and the workspace
// are called from the workers. No window and no Qt: the workspace's part is
// behind MCPControlWorkspace.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VelmarControl/ControlBackgroundMailbox.h"
#include "VelmarControl/ControlBackgroundStore.h"
#include "VelmarControl/ControlClaudeInboxStore.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlLedger.h"
#include "VelmarControl/ControlMailbox.h"
#include "VelmarControl/ControlOperationStore.h"
#include "VelmarControl/ControlUsageGuides.h"
#include "VelmarControl/ControlWebAppletGuide.h"
#include "Velmarix/MCPSettings/MCPApproval.h"
#include "Velmarix/ControlHost/MCPControlArguments.h"
#include "Velmarix/ControlHost/MCPControlContext.h"
#include "Velmarix/ControlHost/MCPControlWorkspace.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "VelmarPlatform/Executor.h"

namespace Velmarix {

class MCPControlHost {
public:
    // Holds either a value or a ControlFailure. In a Result<void> method `return {}` means
    // success, while a failure has to be wrapped in std::unexpected.
    template <typename T>
    using Result = std::expected<T, VelmarControl::ControlFailure>;

    static constexpr double servicePeriod = 0.25;
    static constexpr double backgroundPeriod = 1;
    static constexpr double approvalLifetime = 300;
    static constexpr double decisionPollInterval = 0.025;

    // Copying this struct copies the pointers, so both copies act on the same store objects. The
    // message effects dereference ledger, credentials and background without a null test, so those
    // must be set before such an effect runs.
    struct Stores {
        std::shared_ptr<VelmarControl::ControlCredentials> credentials;
        std::shared_ptr<VelmarControl::ControlMailbox> mailbox;
        std::shared_ptr<VelmarControl::ControlLedger> ledger;
        std::shared_ptr<VelmarControl::ControlOperationStore> operations;
        std::shared_ptr<VelmarControl::ControlBackgroundStore> background;
        std::shared_ptr<VelmarControl::ControlBackgroundMailbox> backgroundMailbox;
        std::shared_ptr<VelmarControl::ControlWebAppletGuide> webAppletGuide;
        // Absent: no launch has tried to write an event into its conversation.
        std::shared_ptr<VelmarControl::ControlClaudeInboxStore> claudeInbox;

        // Every store on one control directory.
        static Stores on(const std::filesystem::path& root, std::shared_ptr<VelmarControl::ControlWebAppletGuide> guide);
    };

    // The settings model's state that the host reads, taken at one moment on
    // the main thread.
    struct SettingsView {
        // Counts only when loaded is true and errorKey is empty. forwardingContext tests both and
        // then value.enabled before it uses any rule, so a default-built view refuses forwarding.
        VelmarControl::ControlPermissions value;
        bool loaded = false;
        bool loading = false;
        std::optional<std::string> errorKey;
        VelmarControl::ControlUsageGuides guides;
        bool guidesLoaded = false;
        std::optional<std::string> guideErrorKey;
        VelmarControl::ControlBackgroundMode backgroundMode = VelmarControl::ControlBackgroundMode::notifyOnly;
        bool backgroundLoaded = false;
        std::optional<std::string> backgroundErrorKey;
    };

    // Built on the main thread, which the executor serves.
    MCPControlHost(VelmarPlatform::Executor& executor, MCPSettingsModel& settings, Stores stores,
                   std::weak_ptr<MCPControlWorkspace> workspace,
                   std::function<VelmarCore::Date()> clock = &VelmarCore::Date::now);
    ~MCPControlHost();
    // The host holds a mutex, running threads and timer handles, none of which can belong to two
    // objects. Deleting the copy operations also keeps the compiler from generating moves, so a
    // host stays at one address for its whole life.
    MCPControlHost(const MCPControlHost&) = delete;
    MCPControlHost& operator=(const MCPControlHost&) = delete;

    // Main thread. `done` runs on the main thread with the outcome.
    void start(std::function<void(Result<void>)> done = {});
    // Unlike start, the completion carries no outcome. Here and in start the default is an empty
    // std::function, whose call throws std::bad_function_call, so `done` must be tested before it
    // is run.
    void stop(std::function<void()> done = {});
    // forwardingContext asks this first, so a host that stops accepting also refuses a forward
    // whose effect has already begun.
    bool accepting() const;
    // The quit path: false before its last flush, true again when the quit
    // is cancelled while the service loop exists.
    void setAccepting(bool accepting);
    bool effectInFlight() const;
    bool serving() const;
    // A plain bool without atomic access, so it must not be written while another thread may be
    // reading it.
    bool automaticBackgroundMonitoring = true;

    // The request pipeline and its parts; any thread but the main one, since
    // they wait on the main thread for the settings model.
    VelmarControl::ControlResponse handle(const VelmarControl::ControlRequest& request);
    // The context bundles the caller, its project and session, the list of projects, the target
    // and the rule that was found. Projects, sessions and settings can change after it is made,
    // which is why forwardMessage takes a fresh inventory and builds a second context.
    Result<MCPControlContext> authorize(const VelmarControl::ControlRequest& request,
                                        const MCPControlArguments& arguments, bool checkRequestExpiry);
    // forwardMessage calls this once the message links are settled and before anything is stored,
    // so a failure here leaves no trace in the ledger. `approved` says that consent was given; it
    // can stand in for a missing allow but does not lift a deny in forwardingContext.
    Result<void> validateEffect(const MCPControlContext& context, const VelmarControl::ControlRequest& request,
                                bool approved);
    // Has three outcomes: a failure, success with an empty optional, and success with an
    // operation. Testing only the outer layer would take the empty case for a found operation.
    Result<std::optional<VelmarControl::ControlOperation>> replay(const VelmarControl::ControlRequest& request,
                                                                  const VelmarControl::ControlCaller& caller,
                                                                  const MCPControlArguments& arguments);
    Result<std::int64_t> checkQuota(const MCPControlContext& context);
    // Takes the operation by value and hands one back, so the caller's own copy does not show what
    // happened; go on with the returned one.
    Result<VelmarControl::ControlOperation> perform(VelmarControl::ControlOperation operation,
                                                    const VelmarControl::ControlRequest& request,
                                                    const MCPControlArguments& arguments, bool approved);
    // The id of `operation` matters beyond bookkeeping: forwardMessage gives it to the message it
    // stores. `request` is passed along because its auth token is checked again during the effect.
    Result<VelmarControl::JSONValue> execute(const VelmarControl::ControlOperation& operation,
                                             const VelmarControl::ControlRequest& request, bool approved,
                                             const MCPControlArguments& arguments, const MCPControlContext& context);
    // Has neither an operation nor an `approved` flag in its signature, unlike execute, so a read
    // cannot be told that it was approved.
    Result<VelmarControl::JSONValue> read(const VelmarControl::ControlRequest& request,
                                          const MCPControlArguments& arguments, const MCPControlContext& context);
    void decide(const VelmarCore::UUID& id, MCPApprovalDecision decision);
    void reconcileApprovals();
    void audit(const VelmarControl::ControlOperation& operation, const std::string& outcome);

    static MCPApprovalPresentation presentation(const VelmarControl::ControlOperation& operation,
                                                const MCPControlArguments& arguments,
                                                const MCPControlContext& context);
    static VelmarControl::ControlError safeError(const VelmarControl::ControlFailure& failure);
    static VelmarControl::JSONValue operationResult(const VelmarControl::ControlOperation& operation);
    static VelmarControl::JSONValue taskResult(const VelmarControl::ControlTask& task, bool archived);
    // Returns a bare object instead of a JSONValue so that the caller can add keys before wrapping
    // it, as forwardMessage does with targetAgentID.
    static VelmarControl::JSONObject messageReceipt(const VelmarControl::ControlMessage& message);
    Result<VelmarControl::JSONValue> readableOperationResult(const VelmarControl::ControlOperation& operation,
                                                             const MCPControlContext& context);
    std::optional<std::string> usageGuideRevision(const VelmarControl::ControlCaller& caller);

    // Background delivery as far as the read tools and cleanup need it.
    bool backgroundDeliveryAllowed(const VelmarControl::ControlCaller& caller);
    bool backgroundReadAllowed(const VelmarControl::ControlBackgroundEvent& event,
                               const VelmarControl::ControlCaller& caller,
                               const std::vector<VelmarControl::ControlTask>& tasks);
    VelmarControl::JSONObject backgroundContext(const MCPControlContext& context);
    Result<void> reconcileBackground();
    Result<void> recoverConsumedBackground();
    void clearBackgroundFrames();
    void beginBackgroundResourceChange(const VelmarCore::UUID& sessionID);
    // Ends the bracket that beginBackgroundResourceChange opened.
    void endBackgroundResourceChange(const VelmarCore::UUID& sessionID);
    bool backgroundSuppressed(const VelmarCore::UUID& sessionID) const;
    // Asks every native delivery task to end; each removes its own entry.
    void cancelBackgroundWork();
    std::size_t nativeDeliveriesRunning() const;
    bool inboxReadInFlight(const VelmarCore::UUID& sessionID) const;
    Result<void> resourceClosed(const VelmarCore::UUID& projectID, const VelmarCore::UUID& sessionID);

    SettingsView settingsView();
    std::size_t pendingApprovals() const;
    // A momentary count: workers go on running, so the number may be out of date as soon as it is
    // returned.
    std::size_t requestsInFlight() const;
    bool servicePassRunning() const;

private:
    // One running thread with its two flags. The flags are shared pointers so that the thread and
    // the host can each keep hold of them, whichever lets go first. They run in opposite
    // directions: cancelled is a request made to the thread, finished is a report from it.
    struct Worker {
        // Must be joined or detached before this entry is destroyed, since destroying a joinable
        // std::thread ends the process through std::terminate.
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<std::atomic<bool>> finished;
        // Empty for work that belongs to no request, which is the default in spawn.
        std::optional<VelmarCore::UUID> requestID;
    };

    // Main-thread work that is dropped once the host is gone.
    VelmarPlatform::ExecutorHandle mainPost(std::function<void()> work);
    VelmarPlatform::ExecutorHandle mainPostAfter(double delay, std::function<void()> work);
    void spawn(std::function<void()> work, std::optional<VelmarCore::UUID> requestID = std::nullopt);
    void reapWorkers(bool all);
    // Runs `work` on the main thread and waits; false when the host closed first.
    bool onMain(const std::function<void()>& work);
    // Long steps have to poll this themselves, because nothing interrupts a std::thread from
    // outside. forwardingContext asks it once, and enqueueUnreadMessage asks it on every turn of
    // its loop.
    bool taskCancelled() const;
    // The host refers to the workspace only weakly, so the result can be null once the workspace
    // is gone and must be tested. Keep the returned pointer for as long as the workspace is in
    // use.
    std::shared_ptr<MCPControlWorkspace> workspace() const;
    bool ready();
    // A forward calls this twice, before storing the message and again before waking the
    // recipient, since personas, sessions and harnesses may change in between. Pointers found in
    // the list are valid only while that list is kept.
    Result<std::vector<VelmarCore::VelmarProject>> inventory();
    Result<std::set<std::string>> active(const VelmarCore::VelmarProject& project);

    void waitForSettings(std::function<void(Result<void>)> done);
    void finishStart(std::function<void(Result<void>)> done);
    void scheduleService(double delay);
    void scheduleBackground(double delay);
    void servicePass();
    void requestTask(const VelmarControl::ControlRequest& request);
    void failDecision(VelmarControl::ControlOperation operation, const VelmarControl::ControlFailure& failure,
                      const std::optional<VelmarCore::UUID>& grantID);
    void withdraw(const VelmarCore::UUID& id, const VelmarControl::ControlFailure& failure);
    void removePresentation(const VelmarCore::UUID& id);
    void withdrawGrant(const VelmarCore::UUID& grantID);

    // The effects declared from here on share most of their argument list: the operation to carry
    // out, the request behind it, whether it was approved, its parsed arguments, and the context
    // found before the effect began.
    Result<VelmarControl::JSONValue> createTask(const VelmarControl::ControlOperation& operation,
                                                const VelmarControl::ControlRequest& request, bool approved,
                                                const MCPControlArguments& arguments, const MCPControlContext& context);
    Result<VelmarControl::JSONValue> assignTask(const VelmarControl::ControlOperation& operation,
                                                const VelmarControl::ControlRequest& request, bool approved,
                                                const MCPControlArguments& arguments, const MCPControlContext& context);
    Result<VelmarControl::JSONValue> reportTaskResult(const VelmarControl::ControlOperation& operation,
                                                      const VelmarControl::ControlRequest& request, bool approved,
                                                      const MCPControlArguments& arguments,
                                                      const MCPControlContext& context);
    // Agent, message and task-management effects.
    struct MessageLinks {
        // Both links are optional and independent: a message may have neither, and a reply may
        // have no task when the original had none or the caller may not see it.
        std::optional<VelmarCore::UUID> taskID;
        std::optional<VelmarCore::UUID> replyToMessageID;
    };
    using EffectResult = Result<VelmarControl::JSONValue>;
    EffectResult sendMessage(const VelmarControl::ControlOperation& operation,
                             const VelmarControl::ControlRequest& request, bool approved,
                             const MCPControlArguments& arguments, const MCPControlContext& context);
    EffectResult forwardMessage(const VelmarControl::ControlOperation& operation,
                                const VelmarControl::ControlRequest& request, bool approved,
                                const MCPControlArguments& arguments, const MCPControlContext& context);
    EffectResult startAgent(const VelmarControl::ControlOperation& operation,
                            const VelmarControl::ControlRequest& request, bool approved,
                            const MCPControlArguments& arguments, const MCPControlContext& context);
    EffectResult changeAgent(const VelmarControl::ControlOperation& operation,
                             const VelmarControl::ControlRequest& request, bool approved,
                             const MCPControlContext& context);
    EffectResult manageTask(const VelmarControl::ControlOperation& operation,
                            const VelmarControl::ControlRequest& request, bool approved,
                            const MCPControlArguments& arguments, const MCPControlContext& context);
    // The assignment steps shared by assign_task and start_agent, from the
    // assignment on; a created task is failed when one of them fails.
    EffectResult finishAssignment(const VelmarControl::ControlTask& task, const VelmarCore::AgentSession& worker,
                                  const VelmarCore::VelmarProject& workerProject, bool notifyWorker,
                                  const MCPControlContext& context);
    Result<MessageLinks> outgoingMessageLinks(const MCPControlArguments& arguments, const MCPControlContext& context);
    // Differs from outgoingMessageLinks in that the task is never chosen: it is the source's task
    // or none.
    Result<MessageLinks> forwardedMessageLinks(const VelmarControl::ControlMessage& source,
                                               const MCPControlArguments& arguments, const MCPControlContext& context);
    bool messageConnectsPersonaAndTarget(const VelmarControl::ControlMessage& message,
                                         const MCPControlContext& context);
    // Returns a new context instead of a yes or no, so that what gets sent is built from the
    // entries that were just checked. Of the given context only the caller and the ids of the
    // target are used.
    Result<MCPControlContext> forwardingContext(const VelmarControl::ControlMessage& source,
                                                const MCPControlContext& context,
                                                const std::vector<VelmarCore::VelmarProject>& projects, bool approved);
    // Takes the permissions as an argument instead of reading them, so that source and target of
    // one forward are judged by the same settings.
    bool ownsForwardingWorker(const VelmarCore::AgentSession& worker, const VelmarCore::VelmarProject& project,
                              const VelmarControl::ControlCaller& caller,
                              const VelmarControl::ControlPermissions& permissions);
    // The second check of a forward happens only when forwardingSource is set and request is not
    // null. Without both, the given context is used as it stands.
    Result<void> enqueueDirectCoordinationMessage(const VelmarControl::ControlMessage& message,
                                                  const MCPControlContext& context,
                                                  const std::optional<VelmarControl::ControlMessage>& forwardingSource,
                                                  const VelmarControl::ControlRequest* request, bool approved);
    // Success does not mean that an event was queued: a message that is already read, or that the
    // recipient cannot get from the ledger, also ends in success.
    Result<void> enqueueUnreadMessage(const VelmarCore::UUID& messageID, const VelmarControl::ControlCaller& recipient);

    // Reads that record what the caller saw. Inside a request the records
    // wait until the answer is written (finishReads); outside one they are
    // made at once.
    struct DeferredRead {
        std::function<Result<void>()> record;
        std::optional<VelmarCore::UUID> session;  // held in inboxReadsInFlight until the end
    };
    // Returns the scope that was open before, which has to go back to endReadScope so that an
    // outer scope is restored. `reads` belongs to the caller and must outlive the scope.
    std::vector<DeferredRead>* beginReadScope(std::vector<DeferredRead>& reads);
    void endReadScope(std::vector<DeferredRead>* previous);
    Result<void> enterReadTurn(const VelmarCore::UUID& sessionID);
    void leaveReadTurn(const VelmarCore::UUID& sessionID);
    Result<void> deferRead(DeferredRead read);
    void finishReads(std::vector<DeferredRead>& reads, bool record);
    Result<VelmarControl::JSONValue> inboxPage(const VelmarControl::ControlRequest& request,
                                               const MCPControlArguments& arguments, const MCPControlContext& context);
    Result<VelmarControl::JSONValue> taskPage(const VelmarControl::ControlRequest& request,
                                              const MCPControlArguments& arguments, const MCPControlContext& context);
    Result<VelmarControl::JSONValue> taskRead(const VelmarControl::ControlRequest& request,
                                              const MCPControlArguments& arguments, const MCPControlContext& context);
    static std::size_t encodedResponseBytes(const VelmarControl::ControlRequest& request,
                                            const VelmarControl::JSONValue& result,
                                            const std::optional<std::string>& guideRevision);

    // The background pass's parts.
    Result<void> detectEndedWorkers(const std::vector<VelmarControl::ControlTask>& tasks,
                                    const std::vector<VelmarCore::VelmarProject>& projects);
    void startNativeDelivery(const VelmarCore::AgentSession& session, const VelmarControl::ControlCaller& caller,
                             const VelmarControl::ControlBackgroundRegistration& registration,
                             const VelmarCore::VelmarProject& project,
                             const std::vector<VelmarControl::ControlBackgroundEvent>& events,
                             const std::set<VelmarCore::UUID>& accepted,
                             const std::vector<VelmarControl::ControlTask>& tasks);
    void cancelNativeDelivery(const VelmarCore::UUID& sessionID);
    void endNativeWork();

    Result<VelmarControl::JSONValue> context(const MCPControlContext& context);
    Result<VelmarControl::JSONValue> agents(const VelmarCore::VelmarProject& project);
    Result<VelmarControl::JSONValue> requestStatus(const MCPControlArguments& arguments,
                                                   const MCPControlContext& context);

    // This and settings_ are references, so both objects must outlive the host and every worker
    // that still runs.
    VelmarPlatform::Executor& executor_;
    MCPSettingsModel& settings_;
    Stores stores_;
    std::weak_ptr<MCPControlWorkspace> workspace_;
    // Injectable, so time can be controlled from outside. forwardMessage calls it on a worker
    // thread, so a replacement must be callable off the main thread.
    std::function<VelmarCore::Date()> clock_;
    std::thread::id mainThread_;

    // Mutable so that const queries such as accepting() can lock it. It is not recursive: a method
    // that holds it must not call another that locks it, or the thread blocks on itself.
    mutable std::mutex mutex_;
    // Starts false, so a newly built host refuses forwards until it is switched to accepting.
    bool accepting_ = false;
    bool effectInFlight_ = false;
    bool starting_ = false;
    bool stopped_ = false;
    bool service_ = false;
    bool passRunning_ = false;
    VelmarPlatform::ExecutorHandle serviceTimer_ = 0;
    VelmarPlatform::ExecutorHandle backgroundTimer_ = 0;
    // Keyed by id, so one id has at most one waiting request. The request is stored by value and
    // does not depend on where it was read.
    std::map<VelmarCore::UUID, VelmarControl::ControlRequest> pending_;
    std::set<VelmarCore::UUID> requestsInFlight_;
    // A set keeps no count, so two overlapping resource changes of one session cannot be told
    // apart here.
    std::set<VelmarCore::UUID> backgroundSuppressedSessions_;
    // Maps a session to the stop flag of its delivery. Setting the flag only asks; the entry stays
    // until the delivery removes it, so an entry can belong to work that has been told to stop but
    // has not ended.
    std::map<VelmarCore::UUID, std::shared_ptr<std::atomic<bool>>> backgroundNativeWork_;
    std::set<VelmarCore::UUID> backgroundNativeUnavailable_;
    std::map<VelmarCore::UUID, VelmarCore::Date> backgroundMissingWorkers_;
    // Sessions with an inbox read whose record is still outstanding; DeferredRead::session names
    // the one to release.
    std::set<VelmarCore::UUID> inboxReadsInFlight_;
    // A list, because erasing one worker leaves references to the others valid, which a vector
    // would not.
    std::list<Worker> workers_;
    // Atomic so that it can be read without taking mutex_.
    std::atomic<bool> closing_{false};
    // Lets posted work find out whether the host still exists by holding a weak pointer to this
    // value. Members are destroyed in reverse order, so being declared last it expires before the
    // rest of the state goes; keep it last.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Velmarix
