// Operating-system commands: document and directory, hyperlinks, default
// colours, clipboard, palette resets, notifications and inline files.
#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "Tessaly/Terminal.h"
#include "Tessaly/unicode/Base64.h"
#include "Tessaly/unicode/UnicodeUtil.h"

namespace Tessaly {
namespace {

bool isAscii(ByteSlice data) {
    return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b < 0x80; });
}


std::string text(ByteSlice data) { return std::string(data.begin(), data.end()); }

// Splitting "a;;b" gives three parts with keepEmpty and two without. Empty input gives one empty
// part with keepEmpty and none without, so callers that drop empties must expect an empty result.
std::vector<std::string> split(std::string_view s, char sep, bool keepEmpty) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        // A separator at the very end leaves start equal to the size, which substr accepts and
        // answers with an empty field.
        const std::string_view field = s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (keepEmpty || !field.empty()) parts.emplace_back(field);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// Reads a whole string as a base-ten number. Empty input, a lone sign, any stray character and a
// value too large for int64_t all give none.
std::optional<int64_t> decimal(std::string_view s, bool allowSign = false) {
    if (s.empty()) return std::nullopt;
    size_t start = 0;
    if (allowSign && (s[0] == '+' || s[0] == '-')) start = 1;
    if (start == s.size()) return std::nullopt;
    for (size_t i = start; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    int64_t v = 0;
    // from_chars reads a leading minus but rejects a plus, so the plus is stepped over. The digit
    // check above has already refused forms such as "+-5".
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    auto [p, ec] = std::from_chars(first, s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Reads one image dimension: "50%" is a percentage, "80px" is pixels and a bare "12" is cells. A
// missing key, "auto", an unreadable number or one out of range falls back to automatic sizing, so
// a bad value does not stop the image.
ImageSizeRequest parseDimension(const std::map<std::string, std::string>& args, const std::string& key) {
    auto it = args.find(key);
    if (it == args.end() || it->second == "auto") return ImageSizeRequest::automatic();
    const std::string_view v = it->second;
    if (v.ends_with("%")) {
        auto n = decimal(v.substr(0, v.size() - 1));
        if (n && *n >= 1 && *n <= 100) return ImageSizeRequest::percent(*n);
        return ImageSizeRequest::automatic();
    }
    if (v.ends_with("px")) {
        auto n = decimal(v.substr(0, v.size() - 2));
        if (n && *n >= 1 && *n <= 4095) return ImageSizeRequest::pixels(*n);
        return ImageSizeRequest::automatic();
    }
    // A sign is accepted for cells alone: "+12" means 12, while "-5" parses and then fails the
    // range check.
    auto n = decimal(v, true);
    if (n && *n >= 1 && *n <= 199) return ImageSizeRequest::cells(*n);
    return ImageSizeRequest::automatic();
}

// Reads "key=value" items parted by semicolons. The first item without '=' or with invalid UTF-8
// ends the reading, and the pairs before it are kept. A value may itself contain '=', since the
// split is at the first one, and a repeated key keeps its last value.
std::map<std::string, std::string> parseKeyValues(ByteSlice arguments) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= arguments.size()) {
        size_t end = start;
        while (end < arguments.size() && arguments[end] != ';') ++end;
        const ByteSlice item = arguments.subspan(start, end - start);
        const auto eq = std::find(item.begin(), item.end(), '=');
        if (eq == item.end()) break;
        const ByteSlice key = item.subspan(0, static_cast<size_t>(eq - item.begin()));
        const ByteSlice value = item.subspan(static_cast<size_t>(eq - item.begin()) + 1);
        if (!UnicodeUtil::isValidUtf8(key) || !UnicodeUtil::isValidUtf8(value)) break;
        out[text(key)] = text(value);
        if (end >= arguments.size()) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

void Terminal::resetAllColors() {
    palette.ansiColors = palette.defaultAnsiColors;
    // No index tells the host that the whole palette changed, where oscResetColor names a single
    // entry.
    if (tdel_) tdel_->colorChanged(*this, std::nullopt);
}

void Terminal::oscResetColor(ByteSlice data) {
    if (data.empty()) return resetAllColors();
    if (!isAscii(data)) return;
    // Data of separators alone, such as ";", is not empty but yields no fields, so it resets
    // nothing.
    for (const std::string& field : split(text(data), ';', false)) {
        const int64_t index = decimal(field).value_or(0);
        if (index < 0 || index > 255 || static_cast<size_t>(index) >= palette.ansiColors.size()) continue;
        palette.ansiColors[index] = palette.defaultAnsiColors[index];
        if (tdel_) tdel_->colorChanged(*this, static_cast<int>(index));
    }
}

void Terminal::oscSetCurrentDirectory(ByteSlice data) {
    // With no host, or when the host answers no, the stored directory stays as it was.
    if (!tdel_ || !tdel_->isProcessTrusted(*this)) return;
    if (!UnicodeUtil::isValidUtf8(data)) return;
    // Stored before the host is told, so the new value is already in place during the callback.
    hostCurrentDirectory_ = text(data);
    tdel_->hostCurrentDirectoryUpdated(*this);
}

void Terminal::oscSetCurrentDocument(ByteSlice data) {
    if (!tdel_ || !tdel_->isProcessTrusted(*this)) return;
    if (!UnicodeUtil::isValidUtf8(data)) return;
    hostCurrentDocument_ = text(data);
    tdel_->hostCurrentDocumentUpdated(*this);
}

void Terminal::oscHyperlink(ByteSlice data) {
    // A lone semicolon has neither parameters nor a target, and it closes the current link.
    if (data.size() == 1 && data[0] == ';') {
        activeHyperlink_.reset();
        return;
    }
    ActiveHyperlink link;
    // The atom is not looked up here. resolveActiveHyperlink does that when the first text is
    // written under the link, so a link with no text after it takes no atom.
    link.kind = ActiveHyperlink::Kind::pending;
    link.link = isAscii(data) ? text(data) : std::string();
    activeHyperlink_ = link;
}

std::optional<TinyAtom> Terminal::makePayload(std::any value) {
    auto atom = context_->atoms().lookup(std::move(value));
    // Codes are recorded here just as resolveActiveHyperlink records those of links, so
    // payloadCodes covers both sources.
    if (atom) payloadCodes.insert(atom->code);
    return atom;
}

// Each field applies to the next target in turn: 0 is the foreground, 1 the background and 2 the
// cursor. With startAt 1, two fields set the background and the cursor, and a third would be
// target 3, which ends the loop.
void Terminal::oscSetColors(ByteSlice data, int startAt) {
    const auto fields = split(text(data), ';', false);
    if (fields.empty()) return;
    // Taken once before the loop, so a query later in the same command reports these values and
    // not a foreground or background set by an earlier field.
    const auto [fg, bg] = tdel_ ? tdel_->getColors(*this) : std::pair{palette.foregroundColor, palette.backgroundColor};
    for (size_t i = 0; i < fields.size(); ++i) {
        const int target = startAt + static_cast<int>(i);
        if (target >= 3) break;
        const std::string& field = fields[i];
        // Reading the first character relies on split having dropped empty fields.
        if (field[0] == '?') {
            // Without a cursor colour of its own, the cursor is reported in the foreground colour.
            const ColorRef& c = target == 0 ? fg : target == 1 ? bg : (palette.cursorColor ? palette.cursorColor : fg);
            if (!c) continue;
            sendResponse({cc.osc(), std::to_string(10 + target), ";", c->formatAsXcolor(), cc.st()});
            continue;
        }
        auto parsed = Color::parse(field);
        // An unreadable colour is skipped, but its position still counts, so the following fields
        // keep their targets.
        if (!parsed) continue;
        const ColorRef color = std::make_shared<const Color>(*parsed);
        switch (target) {
        case 0:
            setForegroundColor(color);
            if (tdel_) tdel_->setForegroundColor(*this, color);
            break;
        case 1:
            setBackgroundColor(color);
            if (tdel_) tdel_->setBackgroundColor(*this, color);
            break;
        default:
            setCursorColor(color);
            if (tdel_) tdel_->setCursorColor(*this, color);
            break;
        }
    }
}

void Terminal::oscClipboard(ByteSlice data) {
    const auto semicolon = std::find(data.begin(), data.end(), ';');
    if (semicolon == data.end()) return;
    const ByteSlice name = data.subspan(0, static_cast<size_t>(semicolon - data.begin()));
    const ByteSlice rest = data.subspan(static_cast<size_t>(semicolon - data.begin()) + 1);
    // The selection name is used just to echo it in a read reply; the host calls do not receive
    // it.
    const std::string selection = name.empty() || !isAscii(name) ? "c" : text(name);
    if (rest.size() == 1 && rest[0] == '?') {
        // Any program writing to the terminal could read the clipboard: only
        // when the host allows it.
        if (!allowClipboardRead || !tdel_) return;
        auto content = tdel_->clipboardRead(*this);
        // Content over the limit gets no reply at all, not a shortened one.
        if (!content || content->size() > clipboardPayloadLimit) return;
        sendResponse({cc.osc(), "52;", selection, ";", encodeBase64(*content), cc.st()});
        return;
    }
    // The longest padded Base64 text for the limit, checked before any decoding work. For a limit
    // of 10 this is (10 + 2) / 3 * 4 = 16 characters, which can decode to 12 bytes, so the exact
    // size is checked again afterwards.
    if (rest.size() > (clipboardPayloadLimit + 2) / 3 * 4) return;
    auto decoded = decodeBase64(rest, Base64Reading::strict);
    if (!decoded || decoded->size() > clipboardPayloadLimit) return;
    if (tdel_) tdel_->clipboardCopy(*this, *decoded);
}

void Terminal::oscNotification(ByteSlice data) {
    if (!UnicodeUtil::isValidUtf8(data)) return;
    // Empty fields are kept so that positions hold: "notify;;x" has an empty title and the body
    // "x".
    const auto fields = split(text(data), ';', true);
    if (fields.size() <= 2 || fields[0] != "notify") return;
    std::string body = fields[2];
    // The body may contain semicolons of its own, so the split pieces are put back together:
    // "notify;Build;done;2 errors" gives the body "done;2 errors".
    for (size_t i = 3; i < fields.size(); ++i) body += ";" + fields[i];
    if (tdel_) tdel_->notify(*this, fields[1], body);
}

// Handles inline files here and hands other keys to the host with the data unchanged. A File
// command without a colon, or with a payload that fails strict Base64, is dropped and not passed
// on.
void Terminal::osciTerm2(ByteSlice data) {
    const auto eq = std::find(data.begin(), data.end(), '=');
    if (eq == data.end()) return;
    const ByteSlice key = data.subspan(0, static_cast<size_t>(eq - data.begin()));
    if (!UnicodeUtil::isValidUtf8(key)) return;
    auto passOn = [&] {
        if (tdel_) tdel_->iTermContent(*this, data);
    };
    if (text(key) != "File") return passOn();
    const ByteSlice afterEq = data.subspan(static_cast<size_t>(eq - data.begin()) + 1);
    const auto colon = std::find(afterEq.begin(), afterEq.end(), ':');
    if (colon == afterEq.end()) return;
    const ByteSlice arguments = afterEq.subspan(0, static_cast<size_t>(colon - afterEq.begin()));
    const auto args = parseKeyValues(arguments);
    auto inlineArg = args.find("inline");
    // A file not marked inline=1 is left to the host in its raw form.
    if (args.empty() || inlineArg == args.end() || inlineArg->second != "1") return passOn();
    auto decoded = decodeBase64(afterEq.subspan(static_cast<size_t>(colon - afterEq.begin()) + 1), Base64Reading::strict);
    if (!decoded) return;
    auto aspect = args.find("preserveAspectRatio");
    // A missing preserveAspectRatio counts as yes; when given, any value but "1" turns it off.
    const bool preserve = aspect == args.end() || aspect->second == "1";
    if (tdel_)
        tdel_->createImage(*this, *decoded, parseDimension(args, "width"), parseDimension(args, "height"), preserve);
}

}  // namespace Tessaly
