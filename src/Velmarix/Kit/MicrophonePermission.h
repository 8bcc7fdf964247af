#pragma once
// Whether the system lets voice tools use the microphone, as the settings
// window's audio page shows it. One instance, made by the window
// coordinator, serves the page. On Linux outside a sandbox no
// per-application permission exists and Velmarix never opens the
// microphone itself (the voice tool does), so the default answers
// `authorized` at once.
#include <functional>

namespace Velmarix {

enum class MicrophoneStatus { notDetermined, restricted, denied, authorized };

class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;
    virtual MicrophoneStatus status() const = 0;
    // `done` on the main thread once the system answered.
    virtual void request(std::function<void()> done) = 0;
};

class LinuxMicrophonePermission final : public MicrophonePermission {
public:
    MicrophoneStatus status() const override { return MicrophoneStatus::authorized; }
    void request(std::function<void()> done) override {
        if (done) done();
    }
};

}  // namespace Velmarix
