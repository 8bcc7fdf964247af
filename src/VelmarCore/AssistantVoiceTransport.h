#pragma once
// One side of the pair of Unix datagram sockets through which the assistant
// view and the bridge of one launch exchange voice packets. Polled: nothing
// calls back.
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VelmarCore/AssistantLaunchInfo.h"
#include "VelmarCore/AssistantStorageError.h"
#include "VelmarCore/AssistantVoicePacket.h"
#include "VelmarCore/FileDescriptor.h"

namespace VelmarCore {

class AssistantVoiceTransport {
public:
    static constexpr std::size_t maximumPacketBytes = 49152;
    static constexpr int receiveBufferBytes = 131072;
    static constexpr std::size_t maximumPacketsPerReceive = 32;
    static constexpr std::size_t socketPathField = 104;

    // `client` is the application's side.
    static std::expected<std::unique_ptr<AssistantVoiceTransport>, AssistantStorageError> open(
        const AssistantLaunchInfo& info, bool client);

    ~AssistantVoiceTransport();
    AssistantVoiceTransport(const AssistantVoiceTransport&) = delete;
    AssistantVoiceTransport& operator=(const AssistantVoiceTransport&) = delete;

    // True only when the whole packet left as one datagram.
    bool send(const AssistantVoicePacket& packet);
    // Packets of this launch received since the last call, in arrival order.
    std::vector<AssistantVoicePacket> receive();
    void close();

    const UUID& launchID() const { return launchID_; }
    const std::string& ownPath() const { return ownPath_; }
    const std::string& peerPath() const { return peerPath_; }

private:
    AssistantVoiceTransport() = default;

    std::mutex lock_;
    FileDescriptor descriptor_;
    std::string ownPath_;
    std::string peerPath_;
    UUID launchID_;
};

}  // namespace VelmarCore
