#pragma once
// One settings value kept whole in one file of the control directory. The
// rules of a store (its file name, its size cap, what a missing file means,
// what a valid value is) are the parameter; the rest is shared. A value that
// breaks its rules is refused both ways. A file that load refuses is never
// replaced: save fails with that same refusal until the file is put right
// outside the system; unless the rules replace a damaged file, which save
// then moves aside first.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "VelmarControl/ControlError.h"
#include "VelmarControl/ControlFileError.h"
#include "VelmarControl/ControlPaths.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

// Rules: a type with
//   using Value; using Error (built from a ControlError or a ControlFileError);
//   static constexpr std::string_view fileName; static constexpr std::size_t maximumBytes;
//   static std::optional<Value> missing();  // the value of a missing file; none: missing is an error
//   static bool valid(const Value&); static ControlError invalid();
//   optionally static constexpr bool replacesDamagedFile = true;
template <typename Rules>
class ControlSettingsStore {
public:
    using Value = typename Rules::Value;
    using Error = typename Rules::Error;
    static constexpr std::string_view fileName = Rules::fileName;
    static constexpr std::size_t maximumBytes = Rules::maximumBytes;

    // Without a root, the default control directory. Touches nothing on disk.
    explicit ControlSettingsStore(std::optional<std::filesystem::path> root = std::nullopt,
                                  VelmarPlatform::WallClock clock = {})
        : files_(root ? std::move(*root) : ControlPaths::defaultRoot(), std::move(clock)) {}

    const std::filesystem::path& root() const { return files_.root(); }

    std::expected<Value, Error> load() const {
        std::lock_guard lock(*mutex_);
        files_.sweepLeftovers();
        return read();
    }

    // Replaces the stored value whole.
    std::expected<void, Error> save(const Value& value) const {
        std::lock_guard lock(*mutex_);
        if (!Rules::valid(value)) return std::unexpected(Error(Rules::invalid()));
        if (auto refused = refusal()) {
            // Kept beside it for the user; a file that cannot be moved stays and is refused.
            if (!replacesDamagedFile() || !files_.moveAside(fileName)) return std::unexpected(std::move(*refused));
        }
        auto written = files_.write(value, fileName, maximumBytes, false);
        if (!written) return std::unexpected(Error(written.error()));
        return {};
    }

private:
    static constexpr bool replacesDamagedFile() {
        if constexpr (requires { Rules::replacesDamagedFile; }) return Rules::replacesDamagedFile;
        else return false;
    }

    std::expected<Value, Error> read() const {
        auto value = files_.read<Value>(fileName, maximumBytes);
        if (!value) {
            if (value.error() == ControlFileErrorKind::fileReadNoSuchFile) {
                if (auto fallback = Rules::missing()) return std::move(*fallback);
            }
            return std::unexpected(Error(value.error()));
        }
        if (!Rules::valid(*value)) return std::unexpected(Error(Rules::invalid()));
        return std::move(*value);
    }

    // Why the file that a save would replace is refused, if it is.
    std::optional<Error> refusal() const {
        auto value = files_.read<Value>(fileName, maximumBytes);
        if (!value) {
            if (value.error() == ControlFileErrorKind::fileReadNoSuchFile) return std::nullopt;
            return Error(value.error());
        }
        if (!Rules::valid(*value)) return Error(Rules::invalid());
        return std::nullopt;
    }

    // Shared by copies, which stay interchangeable and still run one call at a time.
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    PrivateControlFiles files_;
};

}  // namespace VelmarControl
