#pragma once
// The application's end of a launch's voice link: it opens the client side
// of the voice datagram pair, tells the bridge once that it may open the
// audio devices, then proves every 0.1 s that the conversation view is
// still there and shows the microphone level the bridge reports. The audio
// itself never passes through here. Main thread only.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "VelmarCore/AssistantLaunchInfo.h"
#include "VelmarCore/AssistantStorageError.h"
#include "VelmarCore/AssistantVoiceTransport.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"

namespace Velmarix {

class AssistantVoiceAudio : public std::enable_shared_from_this<AssistantVoiceAudio> {
public:
    static constexpr double heartbeatInterval = 0.1;
    static constexpr std::string_view endedMessage = "The voice connection ended. Start voice again to reconnect.";
    using FailureHandler = std::function<void(const std::string&)>;

    static std::shared_ptr<AssistantVoiceAudio> make(VelmarPlatform::Executor& main);
    AssistantVoiceAudio(const AssistantVoiceAudio&) = delete;
    AssistantVoiceAudio& operator=(const AssistantVoiceAudio&) = delete;

    // "connected", "muted", "inputLevel"; only on a real change.
    VelmarPlatform::Signal<std::string_view> changed;

    bool connected() const { return connected_; }
    bool muted() const { return muted_; }
    double inputLevel() const { return inputLevel_; }

    // Does nothing while connected. `onFailure` runs on the main thread,
    // after the link has stopped itself.
    std::expected<void, VelmarCore::AssistantStorageError> start(const VelmarCore::AssistantLaunchInfo& info,
                                                                 FailureHandler onFailure);
    void stop();
    // Mirrors the bridge's mute state; sends nothing.
    void setMuted(bool muted);

private:
    explicit AssistantVoiceAudio(VelmarPlatform::Executor& main) : main_(main) {}
    using Transport = std::shared_ptr<VelmarCore::AssistantVoiceTransport>;
    static void turn(std::weak_ptr<AssistantVoiceAudio> weak, VelmarCore::UUID generation, Transport transport,
                     VelmarCore::UUID launchID, FailureHandler onFailure);
    void setConnected(bool value);
    void setLevel(double value);

    VelmarPlatform::Executor& main_;
    bool connected_ = false;
    bool muted_ = false;
    double inputLevel_ = 0;
    Transport transport_;
    VelmarPlatform::ExecutorHandle pump_ = 0;
    VelmarCore::UUID generation_ = VelmarCore::UUID::random();
};

}  // namespace Velmarix
