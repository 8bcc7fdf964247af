#pragma once
// The records the GPU functions read byte for byte, and the pool of GPU
// buffers that hold each frame's data. Sizes and offsets are part of the
// shaders' interface: a per-cell record is a whole number of 16-byte texels.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace TessalyView {

struct alignas(8) Float2 {
    float x = 0, y = 0;
};
struct alignas(16) Float4 {
    float r = 0, g = 0, b = 0, a = 0;
};

struct alignas(16) ColorVertex {
    Float2 position;
    Float2 padding;
    Float4 color;
};
struct alignas(16) GlyphVertex {
    Float2 position;
    Float2 texCoord;
    Float4 color;
};
struct alignas(16) ColorCell {
    Float2 position;
    Float2 size;
    Float4 color;
};
struct alignas(16) TextCell {
    Float2 position;
    Float2 size;
    Float2 texOrigin;
    Float2 texSize;
    Float4 color;
};
static_assert(sizeof(ColorVertex) == 32 && offsetof(ColorVertex, color) == 16);
static_assert(sizeof(GlyphVertex) == 32 && offsetof(GlyphVertex, texCoord) == 8 && offsetof(GlyphVertex, color) == 16);
static_assert(sizeof(ColorCell) == 32 && offsetof(ColorCell, size) == 8 && offsetof(ColorCell, color) == 16);
static_assert(sizeof(TextCell) == 48 && offsetof(TextCell, texOrigin) == 16 && offsetof(TextCell, texSize) == 24 &&
              offsetof(TextCell, color) == 32);

// A GPU buffer of fixed length.
class GpuBuffer {
public:
    virtual ~GpuBuffer() = default;
    virtual size_t length() const = 0;
    // Copies `bytes` to the start of the buffer.
    virtual void write(std::span<const std::byte> bytes) = 0;
};

class GpuBufferDevice {
public:
    virtual ~GpuBufferDevice() = default;
    // None when the device cannot make it.
    virtual std::shared_ptr<GpuBuffer> makeBuffer(size_t length) = 0;
};

// What the pool needs of a frame's command buffer.
class GpuCommandBuffer {
public:
    virtual ~GpuCommandBuffer() = default;
    // Runs once the GPU is done with the frame, on any thread.
    virtual void addCompletedHandler(std::function<void()> handler) = 0;
};

// Buffers for data uploaded anew each frame, in power-of-two sizes from
// 4096 bytes so that the same sizes recur; at most four idle per size.
class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    static constexpr size_t alignment = 256;
    static constexpr size_t maxBuffersPerSize = 4;
    static size_t bucketLength(size_t bytes);

    explicit BufferPool(GpuBufferDevice& device) : device_(device) {}

    std::shared_ptr<GpuBuffer> dequeue(size_t length);
    template <typename Record>
    std::shared_ptr<GpuBuffer> makeBuffer(std::span<const Record> records) {
        return makeBuffer(std::as_bytes(records));
    }
    std::shared_ptr<GpuBuffer> makeBuffer(std::span<const std::byte> bytes);
    // Hands the frame's buffers back when its command buffer completes.
    void commit(GpuCommandBuffer& commandBuffer);
    // Any thread.
    void recycle(const std::vector<std::shared_ptr<GpuBuffer>>& buffers);
    // At the start of a frame's encoding.
    void beginFrame() { frameBuffers_.clear(); }

    size_t idleCount(size_t length) const;
    const std::vector<std::shared_ptr<GpuBuffer>>& frameBuffers() const { return frameBuffers_; }

private:
    GpuBufferDevice& device_;
    mutable std::mutex lock_;
    std::map<size_t, std::vector<std::shared_ptr<GpuBuffer>>> available_;
    std::vector<std::shared_ptr<GpuBuffer>> frameBuffers_;
};

// 32-bit FNV-1a of the first `limit` bytes; 0 for none.
uint32_t hashBytes(std::span<const std::byte> bytes, size_t limit);

}  // namespace TessalyView
