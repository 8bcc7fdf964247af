#pragma once
// Benchmarks' scratch folders, under $TMPDIR (else /tmp) like every other
// temporary file of the run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A new private folder `<prefix>-XXXXXX`; the caller removes it.
inline std::filesystem::path makeScratchFolder(const std::string& prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::perror(pattern.c_str());
        std::abort();
    }
    return pattern;
}

// A scratch folder removed with its owner. Hold it in a function-local
// static (or a member of one) so that it is removed when the program ends.
// Only the process that made it removes it: a forked child that leaves
// through exit() keeps the parent's folder.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix) : path_(makeScratchFolder(prefix)) {}
    ~ScratchFolder() {
        if (::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    pid_t owner_ = ::getpid();
};
