#pragma once
// The decisions of the conversation screen that need no widgets: the font
// size steps, the status the persona shows, the voice state, activity
// titles, which file a chip may open, the team filter, the task list and
// the graph's limit, and the approval card's answers.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarControl/ControlLedgerRecords.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/AssistantMessage.h"
#include "VelmarCore/AssistantConversation.h"
#include "Velmarix/Assistant/AssistantWorker.h"

namespace Velmarix::AssistantViewRules {

inline constexpr double defaultFontSize = 14;
inline constexpr double smallestFontSize = 11;
inline constexpr double largestFontSize = 26;
inline constexpr const char* showToolCallsKey = "assistant.showToolCalls";
inline constexpr const char* fontSizeKey = "assistant.conversationFontSize";

// The size the conversation is drawn at; the stored value is never mended.
double fontSize(double stored);
// What the smaller and larger buttons store.
double smallerFontSize(double stored);
double largerFontSize(double stored);

VelmarCore::AgentStatus agentStatus(VelmarCore::AssistantPhase phase);
bool isWorking(bool live, VelmarCore::AssistantPhase phase);
bool voiceActive(std::string_view voiceState);

// The first non-empty line, at most 100 characters; "Activity" without one.
std::string activityTitle(std::string_view text);

// The path relative to the project root that a chip opens, when the path
// (relative to the root, or absolute) resolves to a file strictly inside it.
std::optional<std::string> editorPath(const std::string& rootPath, const std::string& path);

// A worker's name under its graph node: what follows the last " · ".
std::string shortName(std::string_view displayName);

// Whether a worker passes the team filter ("all", "active", "question",
// "finished"; anything else lets none pass).
bool passesFilter(const AssistantWorker& worker, std::string_view filter);

// The team panel's tasks: newest update first (ties keep their order), at most 20.
std::vector<VelmarControl::ControlTask> listedTasks(std::vector<VelmarControl::ControlTask> tasks);
inline constexpr std::size_t listedTaskLimit = 20;

// How many worker nodes the graph draws.
inline constexpr std::size_t graphLimit = 12;
std::size_t graphNodes(std::size_t visible, bool expanded);

// The approval card's answers: chosen options in the order chosen, and the
// typed text per question.
struct ApprovalAnswers {
    using Map = std::map<std::string, std::vector<std::string>>;
    Map answers;
    std::map<std::string, std::string> free;

    void toggle(const VelmarCore::AssistantQuestion& question, const std::string& option);
    bool chosen(const VelmarCore::AssistantQuestion& question, const std::string& option) const;
    bool complete(const VelmarCore::AssistantApproval& approval) const;
    // The reply of Confirm: typed text joins a multiple-choice list and
    // replaces a single choice; blank text counts for nothing.
    Map confirmed(const VelmarCore::AssistantApproval& approval) const;
};

// The title the card shows: the two known titles in German, else as given.
std::string approvalTitle(const std::string& title, bool german);

}  // namespace Velmarix::AssistantViewRules
