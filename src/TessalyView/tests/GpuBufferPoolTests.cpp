/*
 * Exercises the buffer pool and the byte hash without a GPU. The pool asks FakeDevice for memory,
 * copies cells into a FakeBuffer and remembers it for the current frame. Committing hangs a
 * handler on a FakeCommandBuffer, and complete() plays the GPU finishing, which moves the frame's
 * buffers to the idle lists for reuse. A buffer therefore becomes idle through makeBuffer, commit
 * and complete, in that order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "TessalyView/gpu/RendererRecords.h"

using namespace TessalyView;

namespace {

struct FakeBuffer final : GpuBuffer {
    explicit FakeBuffer(size_t n) : bytes(n) {}
    size_t length() const override { return bytes.size(); }
    // Copies to the start of the buffer; data must be no longer than the length asked for.
    void write(std::span<const std::byte> data) override { std::memcpy(bytes.data(), data.data(), data.size()); }
    std::vector<std::byte> bytes;
};

struct FakeDevice final : GpuBufferDevice {
    std::shared_ptr<GpuBuffer> makeBuffer(size_t length) override {
        // Counted before the refusal check, so a refused request counts too.
        ++made;
        if (fail) return nullptr;
        return std::make_shared<FakeBuffer>(length);
    }
    int made = 0;
    bool fail = false;
};

struct FakeCommandBuffer final : GpuCommandBuffer {
    void addCompletedHandler(std::function<void()> handler) override { handlers.push_back(std::move(handler)); }
    void complete() {
        for (auto& h : handlers) h();
    }
    std::vector<std::function<void()>> handlers;
};

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

}  // namespace

TEST(GpuBufferPool, BuffersComeInPowerOfTwoBuckets) {
    FakeDevice d;
    auto pool = std::make_shared<BufferPool>(d);
    // Empty input gives no buffer and never reaches the device.
    EXPECT_FALSE(pool->makeBuffer(std::span<const ColorCell>()));
    EXPECT_EQ(d.made, 0);

    struct Case {
        size_t cells;
        size_t length;
    };
    // At 32 bytes a cell, 128 cells fill 4096 exactly and stay there, 129 need 4128 and move up to
    // 8192, and a single cell still gets 4096.
    for (auto [count, length] : std::vector<Case>{{1, 4096}, {200, 8192}, {129, 8192}, {128, 4096}}) {
        std::vector<ColorCell> cells(count, ColorCell{{1, 2}, {3, 4}, {0.5f, 0.25f, 0.125f, 1}});
        auto buffer = pool->makeBuffer(std::span<const ColorCell>(cells));
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->length(), length) << count;
        EXPECT_EQ(0, std::memcmp(static_cast<FakeBuffer&>(*buffer).bytes.data(), cells.data(), count * 32));
    }
    std::vector<TextCell> one(1);
    EXPECT_EQ(pool->makeBuffer(std::span<const TextCell>(one))->length(), 4096u);
    EXPECT_EQ(pool->frameBuffers().size(), 5u);

    d.fail = true;
    EXPECT_FALSE(pool->makeBuffer(std::span<const TextCell>(one)));  // the caller skips that draw
    EXPECT_EQ(pool->frameBuffers().size(), 5u);
}

TEST(GpuBufferPool, CompletedFramesReturnAtMostFourBuffersPerSize) {
    FakeDevice d;
    auto pool = std::make_shared<BufferPool>(d);
    std::vector<ColorCell> cell(1);
    // Nothing is idle yet, so this makes five buffers, one more than the pool keeps of a size.
    for (int i = 0; i < 5; ++i) pool->makeBuffer(std::span<const ColorCell>(cell));
    FakeCommandBuffer frame;
    pool->commit(frame);
    pool->beginFrame();
    EXPECT_EQ(pool->idleCount(4096), 0u);  // not before the GPU is done
    frame.complete();
    EXPECT_EQ(pool->idleCount(4096), 4u);

    int made = d.made;
    auto reused = pool->dequeue(4096);
    EXPECT_EQ(d.made, made);
    EXPECT_EQ(pool->idleCount(4096), 3u);
    auto larger = pool->dequeue(8192);  // idle 4096-byte buffers do not serve it
    EXPECT_EQ(d.made, made + 1);
    EXPECT_EQ(larger->length(), 8192u);

    // A frame without pooled data adds no handler; a pool that is gone takes nothing back.
    FakeCommandBuffer empty;
    // The two buffers dequeued above add no handler here: dequeue alone does not enter a buffer in
    // the frame's list.
    pool->commit(empty);
    EXPECT_TRUE(empty.handlers.empty());
    pool->makeBuffer(std::span<const ColorCell>(cell));
    FakeCommandBuffer late;
    pool->commit(late);
    pool.reset();
    late.complete();
}

TEST(GpuBufferPool, HashBytesIsFnv1aOfTheHead) {
    // Empty input hashes to 0, not to the FNV offset basis.
    EXPECT_EQ(hashBytes({}, 64), 0u);
    EXPECT_EQ(hashBytes(bytesOf("a"), 64), 0xe40c292cu);
    EXPECT_EQ(hashBytes(bytesOf("foobar"), 64), 0xbf9cf968u);
    EXPECT_EQ(hashBytes(bytesOf("ab"), 1), hashBytes(bytesOf("a"), 64));
    EXPECT_EQ(hashBytes(bytesOf("ab"), 0), 0u);
    // The tails differ in length as well as text, so neither may influence the hash past the
    // limit.
    std::string head(64, 'x');
    EXPECT_EQ(hashBytes(bytesOf(head + "tail one"), 64), hashBytes(bytesOf(head + "another"), 64));
}
