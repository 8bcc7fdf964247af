/*
 * Runs the link as a chain of posted turns. `start` opens the transport, sends "activate" and
 * posts the first turn; each turn reads the waiting packets, sends a heartbeat and posts the next.
 * `stop` ends the chain by cancelling the posted turn and changing `generation_`, which a turn
 * compares with the value it was posted with.
 */
#include "Velmarix/Assistant/AssistantVoiceLink.h"

#include <cmath>

namespace Velmarix {

using VelmarCore::AssistantVoicePacket;
using VelmarCore::UUID;

std::shared_ptr<AssistantVoiceAudio> AssistantVoiceAudio::make(VelmarPlatform::Executor& main) {
    return std::shared_ptr<AssistantVoiceAudio>(new AssistantVoiceAudio(main));
}

std::expected<void, VelmarCore::AssistantStorageError> AssistantVoiceAudio::start(
    const VelmarCore::AssistantLaunchInfo& info, FailureHandler onFailure) {
    // Counts as success, but the new `onFailure` is dropped and the running link keeps its first
    // one.
    if (connected_) return {};
    auto opened = VelmarCore::AssistantVoiceTransport::open(info, true);
    if (!opened) return std::unexpected(opened.error());
    transport_ = Transport(std::move(*opened));
    setConnected(true);
    generation_ = UUID::random();
    transport_->send(AssistantVoicePacket{info.launchID, "activate", std::nullopt});
    // Weak, so that the posted turns do not keep the object alive.
    std::weak_ptr<AssistantVoiceAudio> weak = weak_from_this();
    pump_ = main_.post([weak, generation = generation_, transport = transport_, launchID = info.launchID,
                        onFailure = std::move(onFailure)] { turn(weak, generation, transport, launchID, onFailure); });
    return {};
}

void AssistantVoiceAudio::turn(std::weak_ptr<AssistantVoiceAudio> weak, UUID generation, Transport transport,
                               UUID launchID, FailureHandler onFailure) {
    auto self = weak.lock();
    if (!self || !self->connected_ || self->generation_ != generation) return;
    self->pump_ = 0;
    for (const auto& packet : transport->receive()) {
        // Other kinds are read and ignored. Of several levels waiting, the last one stands: 0.2
        // and then 1.4 end at 1.0.
        if (packet.kind != "input-level") continue;
        double level = packet.level.value_or(0);
        if (self->muted_ || !(level > 0)) level = 0;  // also NaN
        self->setLevel(std::min(level, 1.0));
    }
    if (!transport->send(AssistantVoicePacket{launchID, "heartbeat", std::nullopt})) {
        // Stopped before the handler runs, so the handler finds the link closed and may start it
        // again.
        self->stop();
        if (onFailure) onFailure(std::string(endedMessage));
        return;
    }
    self->pump_ = self->main_.postAfter(heartbeatInterval, [weak, generation, transport, launchID, onFailure] {
        turn(weak, generation, transport, launchID, onFailure);
    });
}

void AssistantVoiceAudio::stop() {
    // Changed first, so the signals emitted below already find the old turns invalid. Calling this
    // on a stopped link emits nothing.
    generation_ = UUID::random();
    if (pump_ != 0) main_.cancel(pump_);
    pump_ = 0;
    if (transport_) transport_->close();
    transport_.reset();
    setConnected(false);
    if (muted_) {
        muted_ = false;
        changed.emit("muted");
    }
    setLevel(0);
}

void AssistantVoiceAudio::setMuted(bool muted) {
    if (muted_ != muted) {
        muted_ = muted;
        changed.emit("muted");
    }
    // Drops the meter at once; `turn` holds it at zero while muted.
    if (muted) setLevel(0);
}

void AssistantVoiceAudio::setConnected(bool value) {
    if (connected_ == value) return;
    connected_ = value;
    changed.emit("connected");
}

void AssistantVoiceAudio::setLevel(double value) {
    if (inputLevel_ == value) return;
    inputLevel_ = value;
    changed.emit("inputLevel");
}

}  // namespace Velmarix
