/*
 * Rebuilds chat messages from a JSON-lines transcript. claude cuts the text into lines, keeps the
 * last maximumLines of them and hands each to messageOf, which parses it and returns a message or
 * nothing; internetDateTime and digits read the timestamp for it. A line that fails a check is
 * skipped without stopping the rest, so callers see fewer messages and no error.
 */
#include "VelmarCore/AssistantTranscript.h"

#include <ctime>

namespace VelmarCore::AssistantTranscript {

namespace {

// Reads exactly count ASCII digits from position at, with no sign or space: "0930" read at 2 for 2
// gives 30. On failure out may already be changed.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
    if (at + count > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "±HH:MM"; fractions do not parse.
std::optional<Date> internetDateTime(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The size test stands before s[4], since digits has by then checked for four characters only;
    // the later fixed positions rely on it.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    long offset = 0;
    std::string_view zone = s.substr(19);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = (oh * 3600L + om * 60L) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC and normalises tm in place: 31 February 2023 becomes 3 March,
    // so tm_mday turns from 31 to 3 and the next test catches it.
    std::time_t t = ::timegm(&tm);
    if (tm.tm_mday != day) return std::nullopt;  // 31 February and the like
    // 12:00:00+02:00 has an offset of 7200, which is taken away to give 10:00 UTC.
    return Date::fromUnixSeconds(double(t - offset));
}

std::optional<AssistantMessage> messageOf(std::string_view line) {
    if (line.size() > maximumLineBytes) return std::nullopt;
    auto parsed = parseJSON(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const JSON& o = *parsed;
    if (auto it = o.find("isSidechain"); it != o.end() && it->is_boolean() && it->get<bool>()) return std::nullopt;
    if (auto it = o.find("parent_tool_use_id"); it != o.end() && !it->is_null()) return std::nullopt;
    auto type = o.find("type");
    if (type == o.end() || !type->is_string() || (*type != "user" && *type != "assistant")) return std::nullopt;
    bool user = *type == "user";
    auto message = o.find("message");
    if (message == o.end() || !message->is_object()) return std::nullopt;
    // A user record carries its id in uuid, an assistant record inside message. The pointer looks
    // into parsed, which lives until the return has copied the text.
    const JSON* id = nullptr;
    if (user) {
        if (auto it = o.find("uuid"); it != o.end()) id = &*it;
    } else if (auto it = message->find("id"); it != message->end()) {
        id = &*it;
    }
    if (id == nullptr || !id->is_string()) return std::nullopt;
    std::string text;
    auto content = message->find("content");
    if (content != message->end() && content->is_string()) {
        text = content->get<std::string>();
    } else if (content != message->end() && content->is_array()) {
        // Text blocks are joined by an empty line; other blocks add nothing, so a message made
        // only of them ends with empty text and is dropped below.
        bool first = true;
        for (const auto& block : *content) {
            if (!block.is_object()) continue;
            auto blockType = block.find("type");
            auto blockText = block.find("text");
            if (blockType == block.end() || *blockType != "text" || blockText == block.end() || !blockText->is_string())
                continue;
            if (!first) text += "\n\n";
            text += blockText->get_ref<const std::string&>();
            first = false;
        }
    }
    if (text.empty() || text.size() > maximumTextBytes) return std::nullopt;
    Date date = Date::now();
    if (auto it = o.find("timestamp"); it != o.end() && it->is_string()) {
        if (auto parsedDate = internetDateTime(it->get_ref<const std::string&>())) date = *parsedDate;
    }
    return AssistantMessage{id->get<std::string>(), user ? AssistantRole::user : AssistantRole::assistant,
                            std::move(text), {}, date, std::nullopt};
}

}  // namespace

std::vector<AssistantMessage> claude(std::string_view transcript) {
    // Too large a transcript yields no messages at all rather than its tail.
    if (transcript.size() > maximumBytes) return {};
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos <= transcript.size()) {
        std::size_t lf = transcript.find('\n', pos);
        if (lf == std::string_view::npos) lf = transcript.size();
        if (lf > pos) lines.push_back(transcript.substr(pos, lf - pos));
        pos = lf + 1;
    }
    // With 2500 lines, from is 500. Lines are counted before they are parsed, so unusable ones use
    // up the limit too.
    std::size_t from = lines.size() > maximumLines ? lines.size() - maximumLines : 0;
    std::vector<AssistantMessage> out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (auto m = messageOf(lines[i])) out.push_back(std::move(*m));
    }
    return out;
}

}  // namespace VelmarCore::AssistantTranscript
