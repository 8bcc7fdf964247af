// Replies to the program: device status, device attributes, version and
// mouse reports.
#include <algorithm>
#include <string>

#include "Tessaly/TessalyBuildInfo.h"
#include "Tessaly/Terminal.h"

namespace Tessaly {
namespace {

std::string parameterList(std::span<const int32_t> pars) {
    std::string list = "[";
    for (size_t i = 0; i < pars.size(); ++i) list += (i ? ", " : "") + std::to_string(pars[i]);
    return list + "]";
}

std::string printable(std::string_view text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126) out += c;
    return out;
}

}  // namespace

void Terminal::sendResponse(std::initializer_list<std::string_view> parts) {
    if (!tdel_) return;
    std::string reply;
    for (auto part : parts) reply.append(part);
    tdel_->send(*this, {reinterpret_cast<const uint8_t*>(reply.data()), reply.size()});
}

void Terminal::sendResponse(std::string_view text) { sendResponse({text}); }

void Terminal::cmdDeviceStatus(Params pars, ByteSlice collect) {
    const int64_t p = pars.empty() ? 0 : pars[0];
    const Buffer& buf = *buffer_;
    if (collect.empty()) {
        if (p == 5) return sendResponse({cc.csi(), "0n"});
        if (p == 6) {
            const int64_t row = std::max<int64_t>(1, buf.y() + 1 - (modes.originMode ? buf.scrollTop() : 0));
            const int64_t col = std::max<int64_t>(1, buf.x() + 1 - (modes.originMode ? buf.marginLeft() : 0));
            return sendResponse({cc.csi(), std::to_string(row), ";", std::to_string(col), "R"});
        }
        return;
    }
    if (collect.size() != 1 || collect[0] != '?') return;
    switch (p) {
    case 6: {
        const int64_t row = std::max<int64_t>(1, buf.y() + 1 - (modes.originMode ? buf.scrollTop() : 0));
        const int64_t col =
            std::max<int64_t>(1, buf.x() + 1 - (modes.originMode && modes.marginMode ? buf.marginLeft() : 0));
        return sendResponse({cc.csi(), "?", std::to_string(row), ";", std::to_string(col), ";1R"});
    }
    case 15: return sendResponse({cc.csi(), "?10n"});
    case 25: return sendResponse({cc.csi(), "?21n"});
    case 26: return sendResponse({cc.csi(), "?27;1;0;0n"});
    case 55: return sendResponse({cc.csi(), "?53n"});
    case 56: return sendResponse({cc.csi(), "?57;1n"});
    case 62: return sendResponse({cc.csi(), "0*{"});
    case 63: {
        const int64_t id = pars.size() > 1 ? pars[1] : 0;
        return sendResponse({cc.dcs(), std::to_string(id), "!~0000", cc.st()});
    }
    case 75: return sendResponse({cc.csi(), "?70n"});
    case 85: return sendResponse({cc.csi(), "?83n"});
    default: return;
    }
}

void Terminal::cmdSendDeviceAttributes(Params pars, ByteSlice collect) {
    const int64_t p = pars.empty() ? 0 : pars[0];
    if (p >= 1) {
        return log("SendDeviceAttributes got " + parameterList(pars) + " and " +
                   std::string(collect.begin(), collect.end()));
    }
    if (collect.size() == 1 && collect[0] == '>') return sendResponse({cc.csi(), ">65;20;1c"});
    if (!collect.empty()) return;
    const std::string& name = options_.termName;
    if (name.starts_with("xterm")) {
        return sendResponse(
            {cc.csi(), "?65", options_.enableSixelReported ? ";4" : "", ";1;2;6;21;22;17;28c"});
    }
    if (name.starts_with("screen") || name.starts_with("rxvt-unicode")) return sendResponse({cc.csi(), "?1;2c"});
    if (name.starts_with("linux")) return sendResponse({cc.csi(), "?6c"});
}

std::string Terminal::xtVersionIdentity(std::optional<std::string_view> tag, std::optional<std::string_view> branch,
                                        std::optional<std::string_view> version) {
    std::string out = "Tessaly";
    if (tag) {
        std::string t = printable(*tag);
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
    if (out.size() > 256) {
        out.resize(255);
        out += ":";
    }
    return out;
}

void Terminal::cmdXTVERSION(Params pars, ByteSlice collect) {
    if (collect.size() != 1 || collect[0] != '>') return;
    if (!(pars.size() == 1 && pars[0] == 0)) return;
    const std::string identity =
        xtVersionIdentity(TessalyBuildInfo::tag, TessalyBuildInfo::branch, TessalyBuildInfo::version());
    sendResponse({"\x1bP>|", identity, "\x1b\\"});
}

// --- Mouse ----------------------------------------------------------------

int Terminal::encodeButton(int button, bool release, bool shift, bool meta, bool control) const {
    int value = 0;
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
    const int v = std::min(value, 2047);
    data += static_cast<char>(0xC0 | (v >> 6));
    data += static_cast<char>(0x80 | (v & 0x3F));
}

void Terminal::sendEvent(int buttonFlags, int x, int y) { sendEvent(buttonFlags, x, y, x, y); }

void Terminal::sendEvent(int buttonFlags, int x, int y, int pixelX, int pixelY) {
    auto sgr = [&](int px, int py) {
        const bool isRelease = (buttonFlags & 3) == 3 && (buttonFlags & 32) == 0;
        const int code = isRelease ? buttonFlags & ~(1 | 2 | 32) : buttonFlags;
        sendResponse({cc.csi(), "<", std::to_string(code), ";", std::to_string(px), ";", std::to_string(py),
                      isRelease ? "m" : "M"});
    };
    switch (mouseReporting.mouseProtocol) {
    case MouseProtocolEncoding::x10: {
        std::string bytes;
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
        return sendResponse({cc.csi(), std::to_string(buttonFlags + 32), ";", std::to_string(x + 1), ";",
                             std::to_string(y + 1), "M"});
    case MouseProtocolEncoding::sgrPixel: return sgr(pixelX, pixelY);
    }
}

void Terminal::sendMotion(int buttonFlags, int x, int y, int pixelX, int pixelY) {
    sendEvent(buttonFlags + 32, x, y, pixelX, pixelY);
}

}  // namespace Tessaly
