#pragma once
// Profiling intervals of the GPU renderer ("Metal.Draw", "Metal.Encode" …):
// with TESSALY_PROFILE exactly "1", each interval is a begin and an end line
// at debug level with a monotonic time and an id; otherwise nothing.
#include <atomic>
#include <cstdint>
#include <string>

#include "VelmarPlatform/SystemLog.h"

namespace TessalyView {

class ProfileIntervals {
public:
    ProfileIntervals(const VelmarPlatform::SystemLog& log, bool enabled) : log_(log), enabled_(enabled) {}
    // The renderer's: category "MetalProfile", switched by the environment.
    static ProfileIntervals& renderer();

    bool enabled() const { return enabled_; }
    // 0 when disabled.
    uint64_t begin(const char* name);
    void end(const char* name, uint64_t id);

    // Begins at construction, ends when it leaves scope.
    class Scope {
    public:
        Scope(ProfileIntervals& intervals, const char* name)
            : intervals_(intervals), name_(name), id_(intervals.begin(name)) {}
        ~Scope() { intervals_.end(name_, id_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ProfileIntervals& intervals_;
        const char* name_;
        uint64_t id_;
    };

private:
    const VelmarPlatform::SystemLog& log_;
    const bool enabled_;
    std::atomic<uint64_t> nextId_{1};
};

}  // namespace TessalyView
