// Keyboard-protocol flags, palette entries, progress reports and hyperlink
// payloads.
#include <algorithm>
#include <charconv>

#include "Tessaly/Terminal.h"

namespace Tessaly {

// --- Kitty keyboard protocol -------------------------------------------------------

bool Terminal::handleKittyKeyboardProtocol(Params pars, ByteSlice collect) {
    // Exactly one collected byte selects the operation. False means the sequence was not handled
    // here, while true is returned even when the operation changed nothing.
    if (collect.size() != 1) return false;
    // Each screen buffer has its own flags and stack, so a program on the alternate screen can't
    // disturb the normal one. Binding by reference makes the edits below land in terminalModes.
    KeyboardModeState& s = isCurrentBufferAlternate() ? terminalModes.keyboardModeAlt : terminalModes.keyboardModeNormal;
    switch (collect[0]) {
    case '<': {
        // A missing count, or one below 1, pops a single entry.
        const size_t n = !pars.empty() && pars[0] >= 1 ? static_cast<size_t>(pars[0]) : 1;
        // Popping more entries than are stored empties the stack and resets the flags to 0, which
        // also keeps back() off an empty vector. With stack [1, 3], popping 2 leaves flags 1,
        // while popping 3 leaves 0.
        if (s.stack.size() < n) {
            s.stack.clear();
            s.flags = 0;
        } else {
            for (size_t i = 0; i < n; ++i) {
                s.flags = s.stack.back();
                s.stack.pop_back();
            }
        }
        return true;
    }
    case '=': {
        // The mask keeps the low five bits, so stored flags stay within 0 to 31.
        const int64_t f = pars.empty() ? 0 : (pars[0] & 31);
        const int64_t mode = pars.size() > 1 ? pars[1] : 1;
        // Mode 1 replaces the flags, 2 adds bits and 3 clears them: flags 5 with f 1 in mode 3
        // become 4. Other modes leave the flags alone but still count as handled.
        if (mode == 1) s.flags = f;
        else if (mode == 2) s.flags |= f;
        else if (mode == 3) s.flags &= ~f;
        return true;
    }
    case '>': {
        const int64_t f = pars.empty() ? 0 : (pars[0] & 31);
        // Dropping the oldest entry caps the stack at 16, so repeated pushes can't grow it without
        // bound.
        if (s.stack.size() >= 16) s.stack.erase(s.stack.begin());
        // The old flags must be saved before they are overwritten, since a later pop restores them
        // from here.
        s.stack.push_back(static_cast<int>(s.flags));
        s.flags = f;
        return true;
    }
    case '?': sendResponse({cc.csi(), "?", std::to_string(s.flags), "u"}); return true;
    default: return false;
    }
}

// --- Palette entries ---------------------------------------------------------------

void Terminal::oscChangeOrQueryColorIndex(ByteSlice data) {
    const std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
    size_t at = 0;
    // Each pass consumes one "index;spec" pair. For "1;?;2;#fff" the first pass answers for index
    // 1 and moves to offset 4, and the second sets index 2. A malformed pair ends the loop, but
    // pairs already handled keep their effect.
    while (at < s.size()) {
        const size_t semicolon = s.find(';', at);
        if (semicolon == std::string_view::npos) return;
        const std::string_view indexText = s.substr(at, semicolon - at);
        // from_chars would accept a minus sign and stop quietly at the first non-digit, so the
        // whole text is checked beforehand.
        if (indexText.empty() || !std::all_of(indexText.begin(), indexText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return;
        int index = 0;
        auto [p, ec] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
        // A digit run too long for int shows up as an error code here rather than as a wrapped
        // value.
        if (ec != std::errc() || index > 255) return;
        const size_t specStart = semicolon + 1;
        if (specStart < s.size() && s[specStart] == '?') {
            // An index with no stored colour gets no reply, and parsing continues with the next
            // pair.
            if (static_cast<size_t>(index) < palette.ansiColors.size() && palette.ansiColors[index])
                sendResponse({cc.osc(), "4;", std::to_string(index), ";", palette.ansiColors[index]->formatAsXcolor(), cc.st()});
            at = specStart + 1;
            if (at < s.size() && s[at] == ';') ++at;
            continue;
        }
        size_t specEnd = s.find(';', specStart);
        if (specEnd == std::string_view::npos) specEnd = s.size();
        // A spec that doesn't parse is skipped without ending the loop, so later pairs still
        // apply.
        if (auto color = Color::parse(s.substr(specStart, specEnd - specStart));
            color && static_cast<size_t>(index) < palette.ansiColors.size()) {
            // The entry gets a new object instead of an edit in place, so anyone still sharing the
            // old colour keeps seeing the old value.
            palette.ansiColors[index] = std::make_shared<const Color>(*color);
            if (tdel_) tdel_->colorChanged(*this, index);
        }
        // After the last spec this lands one past the end of the text, which ends the loop.
        at = specEnd + 1;
    }
}

// --- Progress and hyperlinks -------------------------------------------------------

std::optional<ProgressReport> Terminal::parseProgressReport(ByteSlice data) {
    if (!std::all_of(data.begin(), data.end(), [](uint8_t b) { return b < 0x80; })) return std::nullopt;
    const std::string text(data.begin(), data.end());
    std::vector<std::string> fields;
    size_t start = 0;
    // Splitting keeps empty fields, so "4;1;" gives "4", "1" and "". The code below relies on this
    // to treat an empty value like a missing one.
    while (true) {
        const size_t at = text.find(';', start);
        fields.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    if (fields.size() < 2 || fields[0] != "4") return std::nullopt;
    if (fields[1].size() != 1 || fields[1][0] < '0' || fields[1][0] > '9') return std::nullopt;
    const auto state = progressReportState(fields[1][0] - '0');
    if (!state) return std::nullopt;
    ProgressReport report;
    report.state = *state;
    if (fields.size() > 2 && !fields[2].empty()) {
        const std::string& f = fields[2];
        // One leading sign is allowed, but a sign with no digits after it rejects the whole
        // report.
        size_t digits = f[0] == '+' || f[0] == '-' ? 1 : 0;
        if (digits == f.size() || !std::all_of(f.begin() + static_cast<long>(digits), f.end(),
                                               [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int64_t value = 0;
        const bool negative = f[0] == '-';
        // Capping at 1000 on every step stops long digit runs from overflowing. It doesn't alter
        // the result, because anything above 100 is clamped to 100 anyway: "250" gives 100 and
        // "-5" gives 0.
        for (size_t i = digits; i < f.size(); ++i) value = std::min<int64_t>(value * 10 + (f[i] - '0'), 1000);
        if (negative) value = -value;
        if (report.state != ProgressReportState::remove)
            report.progress = static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 100));
    } else if (report.state == ProgressReportState::set) {
        // A set report without a value means 0 percent; other states keep the default progress of
        // ProgressReport.
        report.progress = 0;
    }
    return report;
}

std::optional<std::string> Terminal::parseHyperlinkPayload(std::string_view payload) {
    // Only the first semicolon separates, so "id=a;x;y" yields "x;y". Nothing after it yields an
    // empty string, which callers can tell apart from the nullopt for a missing semicolon.
    const size_t semicolon = payload.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    return std::string(payload.substr(semicolon + 1));
}

}  // namespace Tessaly
