#pragma once
// The origin of a URL, the one way the applet host names a server, and the
// check of the header fields an applet request may carry. Parsed with
// libcurl's URL API, so a transfer that sends the same parsed handle reaches
// the server the rule was checked for.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "VelmarApplets/AppletError.h"

typedef struct Curl_URL CURLU;

namespace VelmarApplets {

struct CURLUDeleter {
    void operator()(CURLU* url) const;
};
using ParsedURL = std::unique_ptr<CURLU, CURLUDeleter>;

// "scheme://host:port", lower-cased, the default port written out.
std::expected<std::string, AppletError> origin(std::string_view url);
// The same for a parsed handle.
std::expected<std::string, AppletError> origin(const CURLU* url);
// An absolute URL parsed once; nothing when curl cannot read it.
ParsedURL parseURL(std::string_view url);

std::expected<void, AppletError> validateHeader(std::string_view name, std::string_view value);

}  // namespace VelmarApplets
