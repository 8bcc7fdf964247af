#include "VelmarNotifications/NotificationText.h"

#include "VelmarCore/TextRules.h"

namespace VelmarNotifications {

std::string desktopNotificationText(std::string_view text) {
    const std::string marked = VelmarCore::withVisibleMarks(text);
    std::string out;
    out.reserve(marked.size());
    for (const char c : marked) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace VelmarNotifications
