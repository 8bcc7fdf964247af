#pragma once
// The texts of a desktop notification. The notification protocol gives the
// summary no markup and the body markup only on a server that lists
// "body-markup", so only such a body is escaped: anything else is shown as
// sent, and an escape there would show as "&amp;". Control and
// bidirectional characters are drawn as the views draw them, so an agent,
// project or option name cannot reorder or hide what the notification says.
#include <string>
#include <string_view>

namespace VelmarNotifications {

std::string desktopNotificationSummary(std::string_view text);
// `markup`: the server reads the body as markup.
std::string desktopNotificationBody(std::string_view text, bool markup);

}  // namespace VelmarNotifications
