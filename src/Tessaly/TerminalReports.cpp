// Replies to the program: device status, device attributes, version,
// status strings and rectangle checksums (mode requests are answered beside
// the modes); the terminal's reply funnel and its mouse reports.
#include "Tessaly/TerminalReports.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "Tessaly/TessalyBuildInfo.h"
#include "Tessaly/Terminal.h"

namespace Tessaly {
namespace {

// Answers queries from the running program by turning terminal state into escape-sequence replies,
// and encodes mouse events the same way. A handler receives parsed parameters and collect bytes,
// reads the live state through terminal_, and passes the pieces of its reply to
// Terminal::sendResponse, which joins them for the delegate. Status-string requests arrive in
// stages instead: hook empties the store, put gathers bytes, and unhook answers. For the mouse,
// encodeButton builds the flag value that sendEvent then writes in the selected protocol.
std::string parameterList(std::span<const int32_t> pars) {
    std::string list = "[";
    for (size_t i = 0; i < pars.size(); ++i) list += (i ? ", " : "") + std::to_string(pars[i]);
    return list + "]";
}

// Keeps only bytes 32 to 126. Control bytes such as ESC are dropped so they cannot end or alter
// the reply the text is placed in; multi-byte UTF-8 characters disappear entirely.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126) out += c;
    return out;
}

}  // namespace

// --- Device status, device attributes, version -----------------------------

void TerminalReports::cmdDeviceStatus(Params pars, ByteSlice collect) {
    Terminal& t = terminal_;
    const CC& cc = t.cc;
    // A missing parameter reads as 0, which matches no request below, so nothing is sent.
    const int64_t p = pars.empty() ? 0 : pars[0];
    const Buffer& buf = t.buffer();
    if (collect.empty()) {
        if (p == 5) return t.sendResponse({cc.csi(), "0n"});
        if (p == 6) {
            // In origin mode the row counts from the top of the scroll region: with y = 4 and
            // scrollTop = 2 the answer is 3, otherwise 5. The floor of 1 covers a cursor standing
            // above the region.
            const int64_t row = std::max<int64_t>(1, buf.y() + 1 - (t.modes.originMode ? buf.scrollTop() : 0));
            const int64_t col = std::max<int64_t>(1, buf.x() + 1 - (t.modes.originMode ? buf.marginLeft() : 0));
            return t.sendResponse({cc.csi(), std::to_string(row), ";", std::to_string(col), "R"});
        }
        return;
    }
    if (collect.size() != 1 || collect[0] != '?') return;
    switch (p) {
    case 6: {
        const int64_t row = std::max<int64_t>(1, buf.y() + 1 - (t.modes.originMode ? buf.scrollTop() : 0));
        const int64_t col =
            std::max<int64_t>(1, buf.x() + 1 - (t.modes.originMode && t.modes.marginMode ? buf.marginLeft() : 0));
        return t.sendResponse({cc.csi(), "?", std::to_string(row), ";", std::to_string(col), ";1R"});
    }
    case 15: return t.sendResponse({cc.csi(), "?10n"});
    case 25: return t.sendResponse({cc.csi(), "?21n"});
    case 26: return t.sendResponse({cc.csi(), "?27;1;0;0n"});
    case 55: return t.sendResponse({cc.csi(), "?53n"});
    case 56: return t.sendResponse({cc.csi(), "?57;1n"});
    case 62: return t.sendResponse({cc.csi(), "0*{"});
    case 63: {
        // The id is echoed so the program can pair the reply with its request, and is 0 if absent.
        // Parameters 63;7 give 7!~0000 between the DCS and ST.
        const int64_t id = pars.size() > 1 ? pars[1] : 0;
        return t.sendResponse({cc.dcs(), std::to_string(id), "!~0000", cc.st()});
    }
    case 75: return t.sendResponse({cc.csi(), "?70n"});
    case 85: return t.sendResponse({cc.csi(), "?83n"});
    default: return;
    }
}

void TerminalReports::cmdSendDeviceAttributes(Params pars, ByteSlice collect) {
    Terminal& t = terminal_;
    const CC& cc = t.cc;
    const int64_t p = pars.empty() ? 0 : pars[0];
    // A positive first parameter is logged and gets no reply; only zero, negative or absent ones
    // go on.
    if (p >= 1) {
        return t.log("SendDeviceAttributes got " + parameterList(pars) + " and " +
                     std::string(collect.begin(), collect.end()));
    }
    if (collect.size() == 1 && collect[0] == '>') return t.sendResponse({cc.csi(), ">65;20;1c"});
    if (!collect.empty()) return;
    const TerminalOptions& options = t.options();
    // Prefix tests let names such as xterm-256color match. A name that matches none of them gets
    // no reply.
    const std::string& name = options.termName;
    if (name.starts_with("xterm")) {
        return t.sendResponse({cc.csi(), "?65", options.enableSixelReported ? ";4" : "", ";1;2;6;21;22;17;28c"});
    }
    if (name.starts_with("screen") || name.starts_with("rxvt-unicode")) return t.sendResponse({cc.csi(), "?1;2c"});
    if (name.starts_with("linux")) return t.sendResponse({cc.csi(), "?6c"});
}

std::string TerminalReports::xtVersionIdentity(std::optional<std::string_view> tag,
                                               std::optional<std::string_view> branch,
                                               std::optional<std::string_view> version) {
    // Each part is filtered first, and its separator is added only if something is left. Tag
    // v1.2.0, branch main and version abc give "Tessaly 1.2.0-main+abc:".
    std::string out = "Tessaly";
    if (tag) {
        std::string t = printable(*tag);
        // Only one leading v is removed, after filtering, so an unprintable byte in front of it
        // does not hide it.
        if (!t.empty() && t[0] == 'v') t.erase(0, 1);
        if (!t.empty()) out += " " + t;
    }
    if (branch) {
        const std::string b = printable(*branch);
        if (!b.empty()) out += "-" + b;
    }
    if (version) {
        const std::string v = printable(*version);
        if (!v.empty() && v != "unknown") out += "+" + v;
    }
    out += ":";
    // Caps the identity at 256 characters and still ends it with the colon: 255 are kept and the
    // colon is put back. Cutting by byte is fine because only ASCII remains.
    if (out.size() > 256) {
        out.resize(255);
        out += ":";
    }
    return out;
}

void TerminalReports::cmdXTVERSION(Params pars, ByteSlice collect) {
    if (collect.size() != 1 || collect[0] != '>') return;
    // The request must carry exactly one parameter equal to 0; an empty list is refused as well.
    if (!(pars.size() == 1 && pars[0] == 0)) return;
    const std::string identity =
        xtVersionIdentity(TessalyBuildInfo::tag, TessalyBuildInfo::branch, TessalyBuildInfo::version());
    terminal_.sendResponse({"\x1bP>|", identity, "\x1b\\"});
}

// --- Status strings ----------------------------------------------------------------

void TerminalReports::DECRQSS::hook(ByteSlice, std::span<const int32_t>, uint8_t) { data.clear(); }

// The request may come in several slices, so they are only appended here; nothing is interpreted
// before unhook sees the whole text.
void TerminalReports::DECRQSS::put(ByteSlice bytes) { data.insert(data.end(), bytes.begin(), bytes.end()); }

void TerminalReports::DECRQSS::unhook() {
    Terminal& t = terminal;
    // A request with any non-ASCII byte becomes empty text, matches no known setting and is
    // answered as unknown, which also keeps its raw bytes out of the log.
    const bool ascii = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b < 0x80; });
    const std::string text = ascii ? std::string(data.begin(), data.end()) : std::string();
    const Buffer& buf = t.buffer();
    // The reply starts with 1 for a known setting and 0 otherwise. A scroll region over rows 0 to
    // 23 gives 1$r1;24r between the DCS and ST.
    int valid = 1;
    std::string value;
    if (text == "\"q") value = "\"q";
    else if (text == "\"p") value = "65;1\"p";
    else if (text == "r") value = fmt::format("{};{}r", buf.scrollTop() + 1, buf.scrollBottom() + 1);
    else if (text == "m") value = t.currentAttribute().toSgr();
    else if (text == "s") value = fmt::format("{};{}s", buf.marginLeft() + 1, buf.marginRight() + 1);
    else if (text == " q") value = "2 q";
    else {
        // An unknown request is still answered, with an empty value, so that a program waiting for
        // the reply is not left hanging.
        valid = 0;
        t.log("Unknown DCS + " + text);
    }
    t.sendResponse({t.cc.dcs(), std::to_string(valid), "$r", value, t.cc.st()});
}

// --- Rectangles --------------------------------------------------------------------

std::optional<TerminalReports::Rectangle> TerminalReports::getRectangleFromRequest(Params pars) const {
    const Terminal& t = terminal_;
    const int64_t rows = t.rows(), cols = t.cols();
    auto at = [&](size_t i) -> std::optional<int64_t> {
        if (i < pars.size()) return pars[i];
        return std::nullopt;
    };
    // Absent, zero and negative values all start the rectangle at the first row or column.
    int64_t top = std::max<int64_t>(at(0).value_or(1), 1);
    int64_t left = std::max<int64_t>(at(1).value_or(1), 1);
    int64_t bottom = at(2) && *at(2) >= 0 ? *at(2) : rows;
    int64_t right = at(3) && *at(3) >= 0 ? *at(3) : cols;
    bottom = std::min(bottom, rows);
    right = std::min(right, cols);
    // In origin mode the request is relative to the region, so it is shifted into screen
    // coordinates. With scrollTop = 4, a requested top of 1 becomes 5, which is index 4 in the
    // result.
    if (t.modes.originMode) {
        const Buffer& buf = t.buffer();
        top += buf.scrollTop();
        bottom += buf.scrollTop();
        left += buf.marginLeft();
        right += buf.marginLeft();
    }
    if (bottom < top || right < left) return std::nullopt;
    // Converts to 0-based and clamps again, because the origin shift can pass the screen edge: on
    // 24 rows, bottom 24 plus scrollTop 4 is 28, and index 27 becomes 23.
    return Rectangle{std::min(top - 1, rows - 1), std::min(left - 1, cols - 1), std::min(bottom - 1, rows - 1),
                     std::min(right - 1, cols - 1)};
}

void TerminalReports::cmdDECRQCRA(Params pars, ByteSlice) {
    Terminal& t = terminal_;
    // An omitted id reads as 0 from the parser; it means the default, 1.
    const int64_t id = pars.empty() || pars[0] == 0 ? 1 : pars[0];
    uint64_t sum = 0;
    // A checksum reads the screen one rectangle at a time, so a program could
    // learn text that others printed: it is computed only when allowed.
    TerminalDelegate* delegate = t.delegate();
    // The second parameter is not used; the rectangle starts at the third. The size test is also
    // what keeps subspan(2) in range.
    if (t.allowRectangleChecksums && delegate && delegate->isProcessTrusted(t) && pars.size() > 2) {
        if (auto r = getRectangleFromRequest(pars.subspan(2))) {
            Buffer& buf = t.buffer();
            for (int64_t row = r->top; row <= r->bottom; ++row) {
                // Rectangle rows are screen rows; yBase turns them into positions in the line
                // buffer.
                const BufferLine& line = *buf.lines()[row + buf.yBase()];
                // An empty line has no last cell, so the index below would be -1.
                if (line.count() == 0) continue;
                for (int64_t col = r->left; col <= r->right; ++col) {
                    const CharData& cell = line[std::min(col, line.count() - 1)];
                    // A cell that was never given a character counts as a space. The cells A, B
                    // and an unset one sum to 65 + 66 + 32 = 163, reported as 00a3.
                    if (cell.code == 0) {
                        sum += 32;
                        continue;
                    }
                    // One cell can hold several code points, such as a letter with a combining
                    // mark, and each is added.
                    for (char32_t c : t.character(cell.code)) sum += c;
                }
            }
        }
    }
    const auto checksum = static_cast<uint32_t>(sum);
    // Sent even when the sum was not computed, as zero, so the program gets an answer either way.
    t.sendResponse({t.cc.dcs(), std::to_string(id), "!~", fmt::format("{:04x}", checksum), t.cc.st()});
}

// --- The reply funnel --------------------------------------------------------------

void Terminal::sendResponse(std::initializer_list<std::string_view> parts) {
    // With no delegate there is nobody to receive the reply, so it is dropped.
    if (!tdel_) return;
    // Joining first makes the reply reach the delegate in one send call. The parts often view
    // temporaries of the caller's expression, and the span passed on points into this local
    // string, so it is valid only during send.
    std::string reply;
    for (auto part : parts) reply.append(part);
    tdel_->send(*this, {reinterpret_cast<const uint8_t*>(reply.data()), reply.size()});
}

void Terminal::sendResponse(std::string_view text) { sendResponse({text}); }

// --- Mouse ----------------------------------------------------------------

int Terminal::encodeButton(int button, bool release, bool shift, bool meta, bool control) const {
    int value = 0;
    // A release reports 3 whichever button was let go.
    if (release) value = 3;
    else {
        switch (button) {
        case 1: value = 1; break;
        case 2: value = 2; break;
        case 3: value = 0; break;
        case 4: value = 64; break;
        case 5: value = 65; break;
        default: value = 0; break;
        }
    }
    // Modifiers are added only in these mouse modes. Button 1 with shift and control gives 1 | 4 |
    // 16 = 21.
    if (mouseReporting.mouseMode == MouseMode::vt200 || mouseReporting.mouseMode == MouseMode::buttonEventTracking ||
        mouseReporting.mouseMode == MouseMode::anyEvent) {
        if (shift) value |= 4;
        if (meta) value |= 8;
        if (control) value |= 16;
    }
    return value;
}

void Terminal::encodeMouseUtf(std::string& data, int value) {
    if (value == 2047) {
        data += '\0';
        return;
    }
    if (value < 128) {
        data += static_cast<char>(value);
        return;
    }
    // Two UTF-8 bytes hold at most 2047, hence the clamp. The value 200 becomes 0xC3 0x88.
    const int v = std::min(value, 2047);
    data += static_cast<char>(0xC0 | (v >> 6));
    data += static_cast<char>(0x80 | (v & 0x3F));
}

// Cell coordinates fill the pixel pair as well, which only the sgrPixel protocol reads.
void Terminal::sendEvent(int buttonFlags, int x, int y) { sendEvent(buttonFlags, x, y, x, y); }

void Terminal::sendEvent(int buttonFlags, int x, int y, int pixelX, int pixelY) {
    auto sgr = [&](int px, int py) {
        // Low bits of 3 mean release only without the motion bit 32. Flags 7, a release with
        // shift, are sent as code 4 with a final m; flags 35, motion with no button, stay 35 with
        // a final M.
        const bool isRelease = (buttonFlags & 3) == 3 && (buttonFlags & 32) == 0;
        const int code = isRelease ? buttonFlags & ~(1 | 2 | 32) : buttonFlags;
        sendResponse({cc.csi(), "<", std::to_string(code), ";", std::to_string(px), ";", std::to_string(py),
                      isRelease ? "m" : "M"});
    };
    switch (mouseReporting.mouseProtocol) {
    case MouseProtocolEncoding::x10: {
        std::string bytes;
        // Adding 33 makes the cell 1-based and lifts it above the control bytes. The clamp stops
        // the byte from wrapping, so columns from 222 on all report 255.
        for (int v : {buttonFlags + 32, x + 33, y + 33}) bytes += static_cast<char>(std::clamp(v, 0, 255));
        return sendResponse({cc.csi(), "M", bytes});
    }
    case MouseProtocolEncoding::utf8: {
        std::string bytes;
        for (int v : {buttonFlags + 32, x + 33, y + 33}) encodeMouseUtf(bytes, v);
        return sendResponse({cc.csi(), "M", bytes});
    }
    case MouseProtocolEncoding::sgr: return sgr(x + 1, y + 1);
    case MouseProtocolEncoding::urxvt:
        // Coordinates are plain 1-based decimals here, but the button keeps the offset of 32.
        return sendResponse({cc.csi(), std::to_string(buttonFlags + 32), ";", std::to_string(x + 1), ";",
                             std::to_string(y + 1), "M"});
    case MouseProtocolEncoding::sgrPixel: return sgr(pixelX, pixelY);
    }
}

void Terminal::sendMotion(int buttonFlags, int x, int y, int pixelX, int pixelY) {
    // Adds the motion bit that sendEvent checks to tell a move without a button from a release.
    sendEvent(buttonFlags + 32, x, y, pixelX, pixelY);
}

}  // namespace Tessaly
