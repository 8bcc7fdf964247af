// Saves racing a real second process that rewrites the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "VelmarEditor/EditorFiles.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarEditor;
namespace fs = std::filesystem;

namespace {

double monotonic() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct ChildWrite {
    char content[16];
    // What the file held when the writer looked, from `looked` on.
    char replaced[16];
    double looked;
    // The write landed somewhere between the two: the writer may be held
    // off the processor on either side of it.
    double began, done;
    bool inPlace;
};

struct Shared {
    std::atomic<int> stop;
    std::atomic<int> count;
    ChildWrite writes[200'000];
};

// The other writer: whenever the file holds the editor's content it
// replaces it, by a rename or in place, and logs what it wrote and when.
[[noreturn]] void rewriter(const fs::path& folder, Shared* shared) {
    std::mt19937 random(12345);
    const std::string file = (folder / "f.txt").string();
    const std::string staging = (folder / "child.tmp").string();
    for (unsigned k = 0; !shared->stop.load(); ++k) {
        ::usleep(random() % 400);
        char current[16] = {};
        const double looked = monotonic();
        const int in = ::open(file.c_str(), O_RDONLY);
        if (in < 0) continue;
        const ssize_t n = ::read(in, current, 13);
        ::close(in);
        if (n != 13 || std::strncmp(current, "child-", 6) == 0) continue;
        char content[32];
        std::snprintf(content, sizeof content, "child-%06u\n", k % 1'000'000u);
        const double began = monotonic();
        const bool inPlace = random() % 2 == 0;
        if (!inPlace) {
            const int out = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (::write(out, content, 13) != 13) ::_exit(2);
            ::close(out);
            if (::rename(staging.c_str(), file.c_str()) != 0) continue;
        } else {
            const int out = ::open(file.c_str(), O_WRONLY);
            if (out < 0) continue;
            if (::pwrite(out, content, 13, 0) != 13) ::_exit(2);
            ::close(out);
        }
        const int slot = shared->count.fetch_add(1);
        if (slot >= 200'000) ::_exit(3);
        std::memcpy(shared->writes[slot].content, content, 14);
        std::memcpy(shared->writes[slot].replaced, current, 13);
        shared->writes[slot].looked = looked;
        shared->writes[slot].inPlace = inPlace;
        shared->writes[slot].began = began;
        shared->writes[slot].done = monotonic();
    }
    ::_exit(0);
}

bool sameFile(int fd, const fs::path& path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

TEST(EditorFilesSoak, SavesNeverLoseAnotherProcesssWrite) {
    VelmarTesting::TemporaryDirectory dir;
    VelmarTesting::writeText(dir.path() / "f.txt", "parent-00000\n", 0644);
    auto* shared = static_cast<Shared*>(
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    new (shared) Shared{};
    const pid_t child = ::fork();
    if (child == 0) rewriter(dir.path(), shared);

    struct Save {
        std::string base, text;
        double began = 0, exchanging = 0, exchanged = 0, exchangingBack = 0, ended = 0;
        bool done = false;
    };
    std::vector<Save> saves;
    std::vector<std::string> lateFaults, leftByFailedSaves;
    EditorFiles files(dir.path());
    double exchanging = 0, exchanged = 0, exchangingBack = 0;
    std::string saving;
    int ownFile = -1;
    files.setSaveHook([&](EditorSavePoint point) {
        if (point == EditorSavePoint::beforeExchange) {
            // The save's own file, known by its text while no one else can
            // reach it (once it bears the name the other writer may rewrite
            // it in place), and held open so its number is not reused.
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (ownFile < 0 && e.path().filename().string().starts_with(".velmar-edit-") &&
                    VelmarTesting::readText(e.path()) == saving)
                    ownFile = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
            exchanging = monotonic();
        }
        if (point == EditorSavePoint::afterExchange) exchanged = monotonic();
        if (point == EditorSavePoint::beforeExchangeBack) exchangingBack = monotonic();
    });
    for (int i = 1; i <= 500; ++i) {
        auto file = files.read("f.txt");
        if (!file) continue;
        char mine[32];
        std::snprintf(mine, sizeof mine, "parent-%05d\n", i % 100'000);
        Save s;
        s.base = file->text;
        s.text = mine;
        s.began = monotonic();
        exchanging = exchanged = exchangingBack = 0;
        saving = mine;
        auto saved = files.save("f.txt", mine, file->revision, false, false);
        s.ended = monotonic();
        s.exchanging = exchanging;
        s.exchanged = exchanged;
        s.exchangingBack = exchangingBack;
        s.done = saved.has_value();
        const bool ownInPlace = ownFile >= 0 && sameFile(ownFile, dir.path() / "f.txt");
        const std::string now = VelmarTesting::readText(dir.path() / "f.txt");
        if (ownFile >= 0) ::close(ownFile);
        ownFile = -1;
        if (s.done) {
            // Ours, unless the other writer came after our exchange.
            if (now != mine && now.rfind("child-", 0) != 0) lateFaults.push_back(now);
        } else if (s.exchangingBack > 0 && (now == mine || ownInPlace)) {
            // A save that found another writer's file displaced gives it its
            // name back: once that ran, the save's own file, even if rewritten
            // in place since, never holds the name. (Without it, our file
            // keeps the name only with the other writer's bytes in it.)
            leftByFailedSaves.push_back(s.text);
        }
        saves.push_back(s);
    }
    shared->stop = 1;
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(lateFaults.empty());
    EXPECT_TRUE(leftByFailedSaves.empty()) << leftByFailedSaves.size()
                                           << " failed saves left their own file in place, the first of "
                                           << leftByFailedSaves.front();

    std::map<std::string, int> surviving;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename() == "f.txt" || e.path().filename().string().starts_with(".velmar-edit-"))
            ++surviving[VelmarTesting::readText(e.path())];
    std::map<std::string, int> displaced;
    for (const auto& s : saves)
        if (s.done) ++displaced[s.base];
    for (int k = 0; k < shared->count.load(); ++k) {
        const ChildWrite& w = shared->writes[k];
        const std::string content(w.content, 13);
        if (surviving.contains(content) || displaced.contains(content)) continue;
        // Gone without being what a save replaced: only an in-place write may
        // be, into the file a save had moved away and then removed, once it
        // was read: the old file after an exchange, or the save's own after
        // the exchange back.
        bool duringExchange = false;
        for (const auto& s : saves) {
            const double moved = s.done ? s.exchanged : s.exchangingBack;
            duringExchange = duringExchange || (w.inPlace && moved > 0 && w.done >= moved && w.began <= s.ended);
        }
        // Or one its writer wrote over itself: a save found it moved away
        // and gave it its name back, and in between the writer's next write
        // read the save's text there and took it for the editor's.
        bool overwrittenByItsWriter = false;
        if (k + 1 < shared->count.load()) {
            const ChildWrite& next = shared->writes[k + 1];
            for (const auto& s : saves)
                overwrittenByItsWriter = overwrittenByItsWriter ||
                                         (!s.done && s.exchangingBack > 0 && s.text == std::string(next.replaced, 13) &&
                                          next.began >= s.exchanging && next.looked <= s.ended);
        }
        EXPECT_TRUE(duringExchange || overwrittenByItsWriter) << content << " was lost";
    }
    EXPECT_GT(shared->count.load(), 10);
    ::munmap(shared, sizeof(Shared));
}
