/*
 * Defines when questions, requests and answers are acceptable, when two of them count as the same,
 * and how they are written as JSON. Validity is built from the bottom up: texts and options, then
 * a question, then the list of questions, then the request, and last the answers measured against
 * that request. Decoding looks at keys and types but not at these limits, so code that reads a
 * request must call isValid itself, as the mailbox does. Texts are compared by canonical
 * equivalence, under which an accented letter equals its decomposed form.
 */
#include "VelmarQuestions/QuestionRequest.h"

#include <algorithm>
#include <set>

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"

namespace VelmarQuestions {

using VelmarCore::canonicallyEquivalent;
using VelmarCore::decodeRecord;
using VelmarCore::equivalentOptionalText;
using VelmarCore::graphemeCount;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;

namespace {

// Lengths are counted in user-visible characters, not bytes. The letter e followed by a combining
// acute accent takes 3 bytes but counts as 1. A character needs at least one byte, so a text with
// fewer bytes than the minimum can be refused without counting; a minimum of 0 admits the empty
// text.
bool withinLength(const std::string& text, std::size_t minimum, std::size_t maximum) {
    // Counting clusters is costly; the byte length bounds it from both sides.
    if (text.size() < minimum) return false;
    const std::size_t count = graphemeCount(text);
    return count >= minimum && count <= maximum;
}

// Compares each item with those after it, because equality here is canonical and not bytewise. The
// cost grows with the square of the count, so callers check the size first: 8 options need at most
// 28 comparisons.
template <typename T, typename Text>
bool pairwiseDistinct(const std::vector<T>& items, Text text) {
    for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t j = i + 1; j < items.size(); ++j)
            if (canonicallyEquivalent(text(items[i]), text(items[j]))) return false;
    return true;
}

// The lenient check, used on hook input: header and selection limits are not examined. Its bounds
// repeat those in AgentQuestion::isValid and have to change together with them, or parse would
// build requests that publish refuses.
bool questionTextsAndOptionsValid(const AgentQuestion& q) {
    if (!withinLength(q.question, 1, 4000)) return false;
    if (q.options.size() < 2 || q.options.size() > 8) return false;
    if (!pairwiseDistinct(q.options, [](const QuestionOption& o) -> const std::string& { return o.label; }))
        return false;
    for (const auto& option : q.options) {
        if (!withinLength(option.label, 1, 500)) return false;
        if (option.description && !withinLength(*option.description, 0, 4000)) return false;
    }
    return true;
}

}  // namespace

// ---- QuestionOption ---------------------------------------------------------

bool QuestionOption::operator==(const QuestionOption& other) const {
    // Equal options need not have the same bytes, so their JSON may differ.
    return canonicallyEquivalent(label, other.label) && equivalentOptionalText(description, other.description);
}

JSON QuestionOption::toJSON() const {
    return ObjectWriter().set("label", label).set("description", description).json();
}

// The description may be absent, while a label is needed for decoding to succeed. An empty label
// decodes and is caught later by the length checks.
std::expected<QuestionOption, VelmarCore::DecodingError> QuestionOption::fromJSON(const JSON& json) {
    return decodeRecord<QuestionOption>(json, "QuestionOption", [](const ObjectReader& r) {
        return QuestionOption{r.required<std::string>("label"), r.optional<std::string>("description")};
    });
}

// ---- AgentQuestion ----------------------------------------------------------

AgentQuestion::AgentQuestion(std::string question, std::optional<std::string> header,
                             std::vector<QuestionOption> options, bool multiSelect,
                             std::optional<std::int64_t> minimumSelections,
                             std::optional<std::int64_t> maximumSelections)
    : question(std::move(question)),
      header(std::move(header)),
      options(std::move(options)),
      multiSelect(multiSelect),
      minimumSelections(minimumSelections),
      maximumSelections(maximumSelections) {}

// Several choices still mean at least one unless the question states otherwise; an explicit 0
// permits an empty answer.
std::int64_t AgentQuestion::selectionMinimum() const {
    if (!isMultiSelect()) return 1;
    return minimumSelections.value_or(1);
}

// Without a stated maximum all options may be chosen, so 4 options give 4. A single-choice
// question gives 1 here and in selectionMinimum, whatever the fields hold.
std::int64_t AgentQuestion::selectionMaximum() const {
    if (!isMultiSelect()) return 1;
    return maximumSelections.value_or(static_cast<std::int64_t>(options.size()));
}

// The strict check, which publishing and answering depend on. It adds the header's length and the
// selection limits to what questionTextsAndOptionsValid covers.
bool AgentQuestion::isValid() const {
    if (!withinLength(question, 1, 4000)) return false;
    if (header && !withinLength(*header, 0, 100)) return false;
    if (options.size() < 2 || options.size() > 8) return false;
    if (!pairwiseDistinct(options, [](const QuestionOption& o) -> const std::string& { return o.label; }))
        return false;
    const auto count = static_cast<std::int64_t>(options.size());
    if (isMultiSelect()) {
        if (minimumSelections && *minimumSelections < 0) return false;
        // The two comparisons below keep minimum <= maximum <= count. With 3 options, a minimum of
        // 2 and no maximum gives 3 and passes; a minimum of 4 fails because 3 < 4; a maximum of 0
        // fails against the default minimum of 1.
        const std::int64_t maximum = maximumSelections.value_or(count);
        if (maximum < minimumSelections.value_or(1)) return false;
        if (maximum > count) return false;
    } else if (minimumSelections || maximumSelections) {
        // A single-choice question may not state limits at all, not even 1 and 1.
        return false;
    }
    for (const auto& option : options) {
        if (!withinLength(option.label, 1, 500)) return false;
        if (option.description && !withinLength(*option.description, 0, 4000)) return false;
    }
    return true;
}

// The optional fields are compared as stored, so an absent multiSelect differs from an explicit
// false even where both lead to the same behaviour.
bool AgentQuestion::operator==(const AgentQuestion& other) const {
    return canonicallyEquivalent(question, other.question) && equivalentOptionalText(header, other.header) &&
           options == other.options && multiSelect == other.multiSelect &&
           minimumSelections == other.minimumSelections && maximumSelections == other.maximumSelections;
}

JSON AgentQuestion::toJSON() const {
    return ObjectWriter()
        .set("question", question)
        .set("header", header)
        .set("options", options)
        .set("multiSelect", multiSelect)
        .set("minimumSelections", minimumSelections)
        .set("maximumSelections", maximumSelections)
        .json();
}

std::expected<AgentQuestion, VelmarCore::DecodingError> AgentQuestion::fromJSON(const JSON& json) {
    return decodeRecord<AgentQuestion>(json, "AgentQuestion", [](const ObjectReader& r) {
        AgentQuestion q;
        q.question = r.required<std::string>("question");
        q.header = r.optional<std::string>("header");
        q.options = r.required<std::vector<QuestionOption>>("options");
        // A missing key leaves the field empty and does not turn it into false, so the difference
        // survives reading.
        q.multiSelect = r.optional<bool>("multiSelect");
        q.minimumSelections = r.optional<std::int64_t>("minimumSelections");
        q.maximumSelections = r.optional<std::int64_t>("maximumSelections");
        return q;
    });
}

// ---- QuestionRequest --------------------------------------------------------

bool questionsKeepLimits(const std::vector<AgentQuestion>& questions, bool strict) {
    // An empty list is refused, and the upper bound also limits the pairwise comparison that
    // follows.
    if (questions.empty() || questions.size() > QuestionRequest::maximumQuestions) return false;
    // The hook answer uses question texts as keys, so two equivalent texts would make its answers
    // ambiguous.
    if (!pairwiseDistinct(questions, [](const AgentQuestion& q) -> const std::string& { return q.question; }))
        return false;
    // strict applies the full check of each question; otherwise header and selection limits are
    // left for a later check.
    return std::all_of(questions.begin(), questions.end(), [strict](const AgentQuestion& q) {
        return strict ? q.isValid() : questionTextsAndOptionsValid(q);
    });
}

// Zero and negative numbers do not name a single process, so they could not serve the liveness
// check. Expiry is not part of validity: an expired request is still valid here, and the mailbox
// compares the time itself.
bool QuestionRequest::isValid() const {
    if (producerPID <= 0) return false;
    if (!withinLength(toolUseID, 1, 500)) return false;
    return questionsKeepLimits(questions, true);
}

// Answers hold one list of option indices per question, in the order of the questions. For a
// single-choice question followed by a multiple-choice one with 3 options and no limits, {{1}, {0,
// 2}} passes, {{1}, {}} misses the minimum of 1 and {{1}, {3}} is out of range.
bool QuestionRequest::validAnswers(const Answers& answers) const {
    if (!isValid() || answers.size() != questions.size()) return false;
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const auto& question = questions[i];
        const auto& chosen = answers[i];
        const auto count = static_cast<std::int64_t>(chosen.size());
        if (question.isMultiSelect()) {
            if (count < question.selectionMinimum() || count > question.selectionMaximum()) return false;
        } else if (count != 1) {
            return false;
        }
        // A set drops repeats, so a smaller size reveals a duplicate. Otherwise {0, 0} would
        // satisfy a minimum of 2 with one real choice.
        if (std::set<std::int64_t>(chosen.begin(), chosen.end()).size() != chosen.size()) return false;
        for (auto index : chosen)
            if (index < 0 || index >= static_cast<std::int64_t>(question.options.size())) return false;
    }
    return true;
}

// Decides whether a reply made from an earlier copy still fits the stored request. Normally the
// two must be equal, expiry included. If both set retainsAnswerUntilResolved to true, a different
// expiresAt is tolerated, so a request published again with a later expiry can be answered from
// the older listing. An empty flag counts as not set.
bool QuestionRequest::matchesReplySnapshot(const QuestionRequest& other) const {
    if (*this == other) return true;
    return retainsAnswerUntilResolved == true && other.retainsAnswerUntilResolved == true && id == other.id &&
           producerPID == other.producerPID && agentID == other.agentID &&
           canonicallyEquivalent(toolUseID, other.toolUseID) && questions == other.questions;
}

// Includes expiresAt, so renewing a request's expiry makes it unequal to its former self;
// matchesReplySnapshot exists beside this for that case.
bool QuestionRequest::operator==(const QuestionRequest& other) const {
    return id == other.id && producerPID == other.producerPID && agentID == other.agentID &&
           canonicallyEquivalent(toolUseID, other.toolUseID) && questions == other.questions &&
           expiresAt == other.expiresAt && retainsAnswerUntilResolved == other.retainsAnswerUntilResolved;
}

JSON QuestionRequest::toJSON() const {
    // The keys have to stay the same as those in fromJSON, since the process that writes a request
    // and the one that reads it may differ.
    return ObjectWriter()
        .set("id", id)
        .set("producerPID", producerPID)
        .set("agentID", agentID)
        .set("toolUseID", toolUseID)
        .set("questions", questions)
        .set("expiresAt", expiresAt)
        .set("retainsAnswerUntilResolved", retainsAnswerUntilResolved)
        .json();
}

std::expected<QuestionRequest, VelmarCore::DecodingError> QuestionRequest::fromJSON(const JSON& json) {
    return decodeRecord<QuestionRequest>(json, "QuestionRequest", [](const ObjectReader& r) {
        QuestionRequest q;
        q.id = r.required<VelmarCore::UUID>("id");
        q.producerPID = r.required<std::int32_t>("producerPID");
        q.agentID = r.required<VelmarCore::UUID>("agentID");
        q.toolUseID = r.required<std::string>("toolUseID");
        q.questions = r.required<std::vector<AgentQuestion>>("questions");
        q.expiresAt = r.required<VelmarCore::Date>("expiresAt");
        // Optional, so a request without this key still decodes and is then held to exact equality
        // when a reply arrives.
        q.retainsAnswerUntilResolved = r.optional<bool>("retainsAnswerUntilResolved");
        return q;
    });
}

// ---- QuestionReply ----------------------------------------------------------

JSON QuestionReply::toJSON() const {
    return ObjectWriter().set("requestID", requestID).set("answers", answers).json();
}

std::expected<QuestionReply, VelmarCore::DecodingError> QuestionReply::fromJSON(const JSON& json) {
    return decodeRecord<QuestionReply>(json, "QuestionReply", [](const ObjectReader& r) {
        // Missing answers decode as an empty optional, which means a dismissal and not an error. A
        // missing requestID makes the decoding fail.
        return QuestionReply{r.required<VelmarCore::UUID>("requestID"), r.optional<Answers>("answers")};
    });
}

}  // namespace VelmarQuestions
