/*
 * Reuses GPU buffers across frames and hashes byte ranges. A request is rounded up to a bucket
 * size, served from the idle map or by the device, and listed for the frame; once the command
 * buffer completes, that list goes back to the idle map. The mutex guards only the idle map, which
 * a completion on another thread may touch.
 */
#include "TessalyView/gpu/RendererRecords.h"

#include <algorithm>

namespace TessalyView {

size_t BufferPool::bucketLength(size_t bytes) {
    // 5000 bytes align to 5120 and land in the 8192 bucket; 0 bytes still give 4096.
    size_t aligned = (bytes + alignment - 1) / alignment * alignment;
    size_t bucket = 4096;
    while (bucket < aligned) bucket *= 2;
    return bucket;
}

std::shared_ptr<GpuBuffer> BufferPool::dequeue(size_t length) {
    {
        std::lock_guard guard(lock_);
        auto it = available_.find(length);
        if (it != available_.end() && !it->second.empty()) {
            auto buffer = std::move(it->second.back());
            it->second.pop_back();
            return buffer;
        }
    }
    return device_.makeBuffer(length);
}

std::shared_ptr<GpuBuffer> BufferPool::makeBuffer(std::span<const std::byte> bytes) {
    if (bytes.empty()) return nullptr;
    auto buffer = dequeue(bucketLength(bytes.size()));
    if (!buffer) return nullptr;
    buffer->write(bytes);
    frameBuffers_.push_back(buffer);
    return buffer;
}

void BufferPool::commit(GpuCommandBuffer& commandBuffer) {
    if (frameBuffers_.empty()) return;
    std::weak_ptr<BufferPool> weak = weak_from_this();
    // The handler holds its own copy of the list, so the buffers outlive a beginFrame() that comes
    // before the GPU is done.
    commandBuffer.addCompletedHandler([weak, buffers = frameBuffers_] {
        if (auto pool = weak.lock()) pool->recycle(buffers);
    });
}

void BufferPool::recycle(const std::vector<std::shared_ptr<GpuBuffer>>& buffers) {
    std::lock_guard guard(lock_);
    for (const auto& buffer : buffers) {
        auto& idle = available_[buffer->length()];
        if (idle.size() < maxBuffersPerSize) idle.push_back(buffer);
    }
}

size_t BufferPool::idleCount(size_t length) const {
    std::lock_guard guard(lock_);
    auto it = available_.find(length);
    return it == available_.end() ? 0 : it->second.size();
}

uint32_t hashBytes(std::span<const std::byte> bytes, size_t limit) {
    size_t n = std::min(limit, bytes.size());
    if (n == 0) return 0;
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        hash ^= static_cast<uint32_t>(bytes[i]);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace TessalyView
