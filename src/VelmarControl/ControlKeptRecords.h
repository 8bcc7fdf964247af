#pragma once
// The records of a control file last read or written, kept in memory beside
// the file's identity, size and times. They stand for the file only while
// all of those are unchanged: a file replaced, edited, moved or re-permitted
// by anyone is read afresh. One table per kind of file, shared by every
// store object of the process, keyed by the control directory itself.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "VelmarControl/PrivateControlFiles.h"
#include "VelmarPlatform/Clock.h"

namespace VelmarControl {

// A folder by its identity, not by the text of its path: two spellings of
// one directory are one key.
struct ControlDirectoryKey {
    dev_t device;
    ino_t inode;
    auto operator<=>(const ControlDirectoryKey&) const = default;

    static std::optional<ControlDirectoryKey> of(const ControlDirectory& directory) {
        struct stat st {};
        if (::fstat(directory.descriptor(), &st) != 0) return std::nullopt;
        return ControlDirectoryKey{st.st_dev, st.st_ino};
    }
};

struct ControlFileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    long modifiedNanoseconds = 0;
    std::int64_t changed = 0;
    long changedNanoseconds = 0;
    bool operator==(const ControlFileStamp&) const = default;

    static ControlFileStamp of(const struct stat& st) {
        return {st.st_dev,          st.st_ino,          st.st_size, st.st_mtim.tv_sec,
                st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    }
    // A file changed within the last second may change again within the
    // same tick of the file system's clock and keep its times: not kept
    // from a read.
    static bool settled(const struct stat& st) {
        const double modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        const double changed = static_cast<double>(st.st_ctim.tv_sec) + static_cast<double>(st.st_ctim.tv_nsec) / 1e9;
        return std::max(modified, changed) + 1.0 < VelmarPlatform::wallClockSeconds();
    }
};

template <typename Records>
class ControlKeptRecords {
public:
    explicit ControlKeptRecords(std::size_t capacity) : capacity_(capacity) {}

    void keep(const ControlDirectoryKey& key, const ControlFileStamp& stamp, const Records& records) {
        std::lock_guard guard(mutex_);
        if (!kept_.contains(key) && kept_.size() >= capacity_) kept_.erase(kept_.begin());
        kept_.insert_or_assign(key, Entry{stamp, records});
    }
    void forget(const ControlDirectoryKey& key) {
        std::lock_guard guard(mutex_);
        kept_.erase(key);
    }
    std::optional<Records> find(const ControlDirectoryKey& key, const ControlFileStamp& stamp) const {
        std::lock_guard guard(mutex_);
        auto found = kept_.find(key);
        if (found == kept_.end() || found->second.stamp != stamp) return std::nullopt;
        return found->second.records;
    }

private:
    struct Entry {
        ControlFileStamp stamp;
        Records records;
    };
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<ControlDirectoryKey, Entry> kept_;
};

}  // namespace VelmarControl
