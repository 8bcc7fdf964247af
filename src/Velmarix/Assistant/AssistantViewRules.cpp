/*
 * Pure functions from stored or reported values to what the screen shows, plus the answers of the
 * approval card. Out-of-range or unknown input falls back to a fixed result and is not reported.
 * `ApprovalAnswers` is the one piece with state: `toggle` fills it, `complete` tells whether each
 * question has an answer, and `confirmed` builds the reply.
 */
#include "Velmarix/Assistant/AssistantViewRules.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace Velmarix::AssistantViewRules {

namespace fs = std::filesystem;
using VelmarCore::AgentStatus;
using VelmarCore::AssistantPhase;

double fontSize(double stored) {
    // NaN would pass through `std::clamp` unchanged, so it is caught first, as are the infinities.
    if (!std::isfinite(stored)) return defaultFontSize;
    return std::clamp(stored, smallestFontSize, largestFontSize);
}

double smallerFontSize(double stored) {
    if (!std::isfinite(stored)) return defaultFontSize - 1;
    // Clamps before stepping, so a stored 40 steps down from the 26 on screen to 25; at 11 it
    // stays 11.
    return std::max(fontSize(stored) - 1, smallestFontSize);
}

double largerFontSize(double stored) {
    if (!std::isfinite(stored)) return defaultFontSize + 1;
    return std::min(fontSize(stored) + 1, largestFontSize);
}

AgentStatus agentStatus(AssistantPhase phase) {
    if (phase == AssistantPhase::working) return AgentStatus::working;
    if (phase == AssistantPhase::question) return AgentStatus::question;
    return AgentStatus::idle;
}

bool isWorking(bool live, AssistantPhase phase) { return live && phase == AssistantPhase::working; }

// Counts "starting" as active, unlike `isVoiceActive` in the workspace model.
bool voiceActive(std::string_view state) {
    return state == "starting" || state == "connected" || state == "listening" || state == "muted";
}

namespace {

// Bytes of the first `count` code points of UTF-8 text.
std::size_t codePointPrefix(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    while (i < text.size() && count > 0) {
        // Takes one byte, then the continuation bytes (10xxxxxx) after it, so a character is not
        // cut in half: two code points of "aé" are 3 bytes.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        --count;
    }
    return i;
}

// Components compared one by one, so "/p/rootx" never counts as inside "/p/root".
std::optional<fs::path> inside(const fs::path& root, const fs::path& target) {
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (t == target.end() || *r != *t) return std::nullopt;
    }
    fs::path rest;
    for (; t != target.end(); ++t)
        if (!t->empty()) rest /= *t;
    // The root itself has nothing left over and does not count as inside.
    if (rest.empty()) return std::nullopt;
    return rest;
}

}  // namespace

std::string activityTitle(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        // The end of the text closes the last line. `start` then becomes size + 1, which ends the
        // loop.
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            const auto line = text.substr(start, end - start);
            return std::string(line.substr(0, codePointPrefix(line, 100)));
        }
        start = end + 1;
    }
    return "Activity";
}

std::optional<std::string> editorPath(const std::string& rootPath, const std::string& path) {
    if (rootPath.empty() || path.empty()) return std::nullopt;
    std::error_code ec;
    // Links and ".." are resolved on both sides before comparing, so a link in the project that
    // leads out of it gives none. A target that does not exist yet still yields a path.
    const fs::path root = fs::weakly_canonical(fs::path(rootPath), ec);
    if (ec) return std::nullopt;
    const fs::path joined = path.front() == '/' ? fs::path(path) : root / path;
    const fs::path target = fs::weakly_canonical(joined, ec);
    if (ec) return std::nullopt;
    auto relative = inside(root.lexically_normal(), target.lexically_normal());
    if (!relative) return std::nullopt;
    return relative->string();
}

std::string shortName(std::string_view name) {
    // "Team · Dev · Ada" gives "Ada"; a name without the separator is returned whole.
    constexpr std::string_view separator = " \u00B7 ";
    const auto found = name.rfind(separator);
    if (found == std::string_view::npos) return std::string(name);
    return std::string(name.substr(found + separator.size()));
}

bool passesFilter(const AssistantWorker& worker, std::string_view filter) {
    using VelmarControl::ControlTaskStatus;
    if (filter == "all") return true;
    if (filter == "active") return worker.active;
    if (filter == "question") return worker.active && worker.status == AgentStatus::question;
    if (filter == "finished") {
        // A completed or failed task counts as finished even while its session is active, so such
        // a worker passes both "active" and "finished".
        if (worker.task && (worker.task->status == ControlTaskStatus::completed ||
                            worker.task->status == ControlTaskStatus::failed))
            return true;
        return !worker.active;
    }
    return false;
}

std::vector<VelmarControl::ControlTask> listedTasks(std::vector<VelmarControl::ControlTask> tasks) {
    // Sorted before the cut, so the tasks dropped are those updated longest ago.
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; });
    if (tasks.size() > listedTaskLimit) tasks.resize(listedTaskLimit);
    return tasks;
}

std::size_t graphNodes(std::size_t visible, bool expanded) { return expanded ? visible : std::min(visible, graphLimit); }

namespace {
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}
}  // namespace

void ApprovalAnswers::toggle(const VelmarCore::AssistantQuestion& question, const std::string& option) {
    // Works on a copy and stores it back at the end. Removing the last option leaves an empty
    // list, which `complete` treats as unanswered.
    auto list = answers.contains(question.id) ? answers[question.id] : std::vector<std::string>{};
    if (question.multiple) {
        if (std::find(list.begin(), list.end(), option) != list.end())
            std::erase(list, option);
        else
            list.push_back(option);
    } else {
        // Picking the same single choice again keeps it; it cannot be switched off.
        list = {option};
    }
    answers[question.id] = std::move(list);
}

bool ApprovalAnswers::chosen(const VelmarCore::AssistantQuestion& question, const std::string& option) const {
    const auto found = answers.find(question.id);
    return found != answers.end() && std::find(found->second.begin(), found->second.end(), option) != found->second.end();
}

// A question is answered by a chosen option or by typed text that is not blank. An approval
// without questions is complete.
bool ApprovalAnswers::complete(const VelmarCore::AssistantApproval& approval) const {
    for (const auto& question : approval.questions) {
        const auto chosenList = answers.find(question.id);
        if (chosenList != answers.end() && !chosenList->second.empty()) continue;
        const auto typed = free.find(question.id);
        if (typed != free.end() && !blank(typed->second)) continue;
        return false;
    }
    return true;
}

ApprovalAnswers::Map ApprovalAnswers::confirmed(const VelmarCore::AssistantApproval& approval) const {
    // With "A" chosen and "x" typed, a multiple-choice question replies A and x, a single choice
    // just x. The text goes in as typed, without trimming.
    Map reply = answers;
    for (const auto& [id, text] : free) {
        if (blank(text)) continue;
        const auto question = std::find_if(approval.questions.begin(), approval.questions.end(),
                                           [&](const auto& q) { return q.id == id; });
        if (question != approval.questions.end() && question->multiple)
            reply[id].push_back(text);
        else
            reply[id] = {text};
    }
    return reply;
}

std::string approvalTitle(const std::string& title, bool german) {
    // The titles are matched exactly, and others pass through untranslated.
    if (!german) return title;
    if (title == "Question") return "R\u00FCckfrage";
    if (title == "Approval required") return "Freigabe erforderlich";
    return title;
}

}  // namespace Velmarix::AssistantViewRules
