#pragma once
// Opens a link with the desktop's handler for its scheme.
#include <string>

namespace VelmarQtPlatform {

class URLOpener {
 public:
  // False for text that is not an absolute URL, or when no handler took it.
  static bool open(const std::string& url);
};

}  // namespace VelmarQtPlatform
