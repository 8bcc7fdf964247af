#pragma once
// What a pseudo-terminal process tells its owner.
#include <cstdint>
#include <optional>
#include <span>

#include <sys/ioctl.h>

namespace Tessaly {

class LocalProcess;

class LocalProcessDelegate {
public:
    virtual ~LocalProcessDelegate() = default;
    virtual void processTerminated(LocalProcess& source, std::optional<int32_t> exitCode) = 0;
    virtual void dataReceived(std::span<const uint8_t> slice) = 0;
    virtual winsize getWindowSize() = 0;
};

}  // namespace Tessaly
