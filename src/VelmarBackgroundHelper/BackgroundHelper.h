#pragma once
// The short helper modes that hooks and plug-ins run for one agent launch,
// and the two Claude Code inbox modes: fetch the launch's pending background
// events, hand them on in the form the harness expects, and acknowledge what
// was handed on. A mode never fails through its exit status; it reports in
// its own output.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarControl/ControlBackgroundDelivery.h"
#include "VelmarControl/ControlBackgroundMailbox.h"
#include "VelmarCore/JSONCodec.h"

namespace VelmarBackgroundHelper {

// The launch this helper acts for: its control token and control directory.
struct HelperLaunch {
    std::string token;
    std::filesystem::path root;

    // None unless VELMARIX_CONTROL_TOKEN is a well-formed token and
    // VELMARIX_CONTROL_ROOT an absolute path.
    static std::optional<HelperLaunch> make(const std::map<std::string, std::string>& environment);
};

std::map<std::string, std::string> processEnvironment();

// Standard input up to `limit` bytes; more than that is reported as such.
struct BoundedInput {
    std::string bytes;
    bool failed = false;
    bool tooLarge = false;
};
BoundedInput readInput(std::size_t limit, int fd = 0);

// One line and its line feed in one piece; false when it could not be written.
bool writeLine(std::string_view line, int fd = 1);

struct BackgroundHelper {
    static constexpr std::size_t maximumReceiptInput = 16384;
    static constexpr std::size_t maximumReceiptIDs = 100;

    using Output = std::function<bool(std::string_view)>;

    // True when the argument named one of these modes and it ran; false,
    // having printed nothing, otherwise.
    static bool run(std::string_view argument, const HelperLaunch& launch);

    static VelmarCore::JSON eventsJSON(const std::vector<VelmarControl::ControlBackgroundEvent>& events);

    // The modes themselves, on a given mailbox, input and output.
    static void poll(VelmarControl::ControlBackgroundMailbox& mailbox, const std::string& token, const Output& output);
    static void receipt(VelmarControl::ControlBackgroundMailbox& mailbox, const std::string& token,
                        const BoundedInput& input, const Output& output);
    static void geminiHook(VelmarControl::ControlBackgroundMailbox& mailbox, const std::string& token,
                           const Output& output);
};

}  // namespace VelmarBackgroundHelper
