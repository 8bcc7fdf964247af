#pragma once
// The text of a desktop notification. Some servers render markup in the
// summary and the body without advertising "body-markup" (dunst does), so
// the markup characters are always escaped; control and bidirectional
// characters are drawn as the views draw them, so an agent, project or
// option name cannot reorder or hide what the notification says.
#include <string>
#include <string_view>

namespace VelmarNotifications {

std::string desktopNotificationText(std::string_view text);

}  // namespace VelmarNotifications
