/*
 * Prepares a notification's summary and body: both get visible marks, and the body is then escaped
 * when the server reads markup.
 */
#include "VelmarNotifications/NotificationText.h"

#include "VelmarCore/TextRules.h"

namespace VelmarNotifications {

std::string desktopNotificationSummary(std::string_view text) { return VelmarCore::withVisibleMarks(text); }

std::string desktopNotificationBody(std::string_view text, bool markup) {
    const std::string marked = VelmarCore::withVisibleMarks(text);
    if (!markup) return marked;
    std::string out;
    out.reserve(marked.size());
    // Each input character is looked at once, so an entity just written is not escaped again:
    // "a<b" becomes "a&lt;b".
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
