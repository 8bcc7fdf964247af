/*
 * Makes throwaway folders for tests and, for a TemporaryHome, points the process's environment
 * into one for as long as the object lives. The constructor creates the folders, then saves each
 * variable's old value before overwriting it; the destructor puts the values back and deletes the
 * tree afterwards. The environment belongs to the whole process, so nested homes must end in the
 * reverse order of their creation.
 */
#include "VelmarPlatform/testing/TemporaryHome.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace VelmarTesting {
namespace {

std::filesystem::path makeTemporaryFolder() {
    const char* base = std::getenv("VELMAR_TEST_TMP");
    std::string pattern = std::string(base ? base : "/tmp") + "/velmar-test-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` itself becomes the path returned. The base
    // folder must already exist.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

TemporaryHome::TemporaryHome() : root_(makeTemporaryFolder()) {
    namespace fs = std::filesystem;
    fs::create_directories(dataHome());
    fs::create_directories(configHome());
    fs::create_directories(runtimeDir());
    fs::create_directories(tmp());
    ::chmod(runtimeDir().c_str(), 0700);
    const std::pair<const char*, fs::path> vars[] = {
        {"HOME", home()},
        {"XDG_DATA_HOME", dataHome()},
        {"XDG_CONFIG_HOME", configHome()},
        {"XDG_RUNTIME_DIR", runtimeDir()},
        {"TMPDIR", tmp()},
    };
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        // nullopt marks a variable that was not set, so that the destructor unsets it instead of
        // leaving an empty value.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name, value.c_str(), 1);
    }
}

TemporaryHome::~TemporaryHome() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    // If a test took the owner's rights from the root, remove_all could not empty it. The error
    // code keeps the destructor from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
}

TemporaryDirectory::TemporaryDirectory() : path_(makeTemporaryFolder()) {}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace VelmarTesting
