// Where the Codex voice host is looked for and what is trusted, its
// manifest, the level it reports, and its life after close, with the fake
// voice host program.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <functional>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CodexVoiceHost.h"

using VelmarCore::AssistantStorageError;
using VelmarCore::JSON;
using VelmarRuntime::CodexVoiceHost;
namespace fs = std::filesystem;

namespace {

// Copied into the package that `install` makes and not used in place, so tests can change the
// program's permissions and replace it with a link.
const fs::path fakeHost = fs::path(VELMAR_TEST_SOURCE_DIR) / "fixtures/fake-voice-host.cjs";
// Mode 0755: others may read and enter, but only the owner may write. The same mode serves for
// folders and for the program.
constexpr auto folderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec;

// Can be called again on the same root, which the loops below rely on: the manifest is rewritten
// and the program overwritten.
void install(const fs::path& root, const std::string& commit = "abc") {
    fs::create_directories(root / "codex-resources/voice/bin");
    // New folders get their mode from the umask, which may leave them writable by the group.
    // Setting the mode outright keeps the lookup from failing for a reason the test did not
    // intend.
    for (const auto& folder : {root, root / "codex-resources", root / "codex-resources/voice", root / "codex-resources/voice/bin"})
        fs::permissions(folder, folderMode, fs::perm_options::replace);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(root / "codex-resources/voice/manifest.json") << JSON{{"buildCommit", commit}}.dump();
    fs::copy_file(fakeHost, root / "codex-resources/voice/bin/codex-voice-host", fs::copy_options::overwrite_existing);
    fs::permissions(root / "codex-resources/voice/bin/codex-voice-host", folderMode, fs::perm_options::replace);
}

// Sets the mode of the file only; the folder keeps what the umask gave it until `install` or the
// test sets it.
fs::path program(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "codex") << "#!/bin/sh\n";
    fs::permissions(folder / "codex", fs::perms::owner_all, fs::perm_options::replace);
    return folder / "codex";
}

// Drives one coroutine to its end on the calling thread and hands back its value. The task must
// return something, which is why the close helpers below return an int.
template <typename T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T value) { result = std::move(value); });
    // An earlier `run()` leaves the context stopped. Without the restart the next one would return
    // at once and `result` would still be empty.
    io.restart();
    io.run();
    return std::move(*result);
}

}  // namespace

TEST(CodexVoiceHost, ThePackageIsFoundUpToSixFoldersAboveOnlyWhereNoOneElseCanChangeIt) {
    VelmarTesting::TemporaryHome home;
    const fs::path base = home.root() / "a";
    fs::path deep = base;
    // The program ends up in a/b/c/d/e/f/g, so "a" is six folders above "g" and the home's root is
    // seven.
    for (const char* part : {"b", "c", "d", "e", "f", "g"}) deep /= part;
    const fs::path codex = program(deep);
    fs::path walk = deep;
    // Gives every folder from "g" up to "a" a mode the search accepts; the root is left out and
    // gets its mode from `install` later.
    while (walk != home.root()) {
        fs::permissions(walk, folderMode, fs::perm_options::replace);
        walk = walk.parent_path();
    }
    // Six folders above the program's own folder: found; seven: not.
    install(base);
    EXPECT_EQ(CodexVoiceHost::package(codex.string()), base);
    // The nearer package has to go first, or it would be found and the one seven folders up never
    // put to the test.
    fs::remove_all(base / "codex-resources");
    install(home.root());
    EXPECT_EQ(CodexVoiceHost::package(codex.string()), std::nullopt);
    fs::remove_all(home.root() / "codex-resources");

    // Through a link, beside the link's target.
    install(deep);
    const fs::path link = home.root() / "codex-link";
    // The link lies in the root, where no package is left, so finding `deep` shows that the search
    // starts from the link's target.
    fs::create_symlink(codex, link);
    EXPECT_EQ(CodexVoiceHost::package(link.string()), deep);

    // `spoil` breaks one condition and `mend` restores it, so a single package serves all the
    // cases in turn.
    struct Case {
        std::string name;
        std::function<void()> spoil, mend;
    };
    const fs::path host = deep / "codex-resources/voice/bin/codex-voice-host";
    const std::vector<Case> cases = {
        {"bin folder writable by the group",
         [&] { fs::permissions(deep / "codex-resources/voice/bin", fs::perms::group_write, fs::perm_options::add); },
         [&] { fs::permissions(deep / "codex-resources/voice/bin", fs::perms::group_write, fs::perm_options::remove); }},
        {"program writable by others", [&] { fs::permissions(host, fs::perms::others_write, fs::perm_options::add); },
         [&] { fs::permissions(host, fs::perms::others_write, fs::perm_options::remove); }},
        {"program is a link",
         [&] {
             // The program itself keeps its content and mode, so being a link is the only thing
             // that can get it refused.
             fs::rename(host, deep / "real-host");
             fs::create_symlink(deep / "real-host", host);
         },
         [&] {
             fs::remove(host);
             fs::rename(deep / "real-host", host);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        EXPECT_EQ(CodexVoiceHost::package(codex.string()), std::nullopt);
        c.mend();
        // Found again after mending: the refusal came from this one change, and the next case
        // starts from a good package.
        EXPECT_EQ(CodexVoiceHost::package(codex.string()), deep);
    }
    // A folder on the way up that others may write ends the search there.
    fs::remove_all(deep / "codex-resources");
    install(base);
    // This is "f", between the program and the package in "a". The package's own folders are in
    // order, so only the way up to it can end the search.
    fs::permissions(deep.parent_path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(CodexVoiceHost::package(codex.string()), std::nullopt);
}

TEST(CodexVoiceHost, TheManifestsBuildCommitIsCheckedAndTheHostEndsAfterClose) {
    VelmarTesting::TemporaryHome home;
    const fs::path root = home.root() / "codex-install";
    const fs::path codex = program(root);
    boost::asio::io_context io;
    // A commit may have 1 to 128 characters: 128 is the longest accepted, 129 and an empty one are
    // refused.
    for (const auto& [commit, accepted] : std::vector<std::pair<std::string, bool>>{
             {std::string(128, 'c'), true}, {std::string(129, 'c'), false}, {"", false}}) {
        SCOPED_TRACE(commit.size());
        install(root, commit);
        auto host = std::make_shared<CodexVoiceHost>(io, VelmarRuntime::Environment{{"HOME", home.home().string()}, {"PATH", "/x"}});
        auto offer = run(io, host->offer(codex.string()));
        EXPECT_EQ(offer.has_value(), accepted);
        if (accepted) {
            EXPECT_EQ(*offer, "offer-sdp");
            auto level = run(io, host->level());
            ASSERT_TRUE(level);
            // A peak of 3277 is multiplied by 5 and divided by 32768, which gives about 0.50003.
            EXPECT_NEAR(*level, 3277.0 * 5 / 32768, 1e-9);
        } else {
            EXPECT_TRUE(offer.error() == AssistantStorageError::unavailable);
        }
        // The host is passed as an argument and not captured, so the coroutine's own frame keeps
        // it alive across the awaits.
        run(io, [](std::shared_ptr<CodexVoiceHost> h) -> boost::asio::awaitable<int> {
            co_await h->close();
            co_await h->close();  // at once
            co_return 0;
        }(host));
        // Asked in the refused cases too: after close the answer is `unavailable` whether or not
        // the host ever gave an offer.
        auto after = run(io, host->level());
        ASSERT_FALSE(after);
        EXPECT_TRUE(after.error() == AssistantStorageError::unavailable);
    }
}

TEST(CodexVoiceHost, LevelsAndTheHostsEnvironment) {
    // The level is peak × 5 / 32768 held between 0 and 1: 40,000 would give about 6.1 and becomes
    // 1, -5 becomes 0. A peak that is no whole number, or a state that is no object, counts as
    // silence and not as an error.
    const std::vector<std::pair<JSON, double>> cases = {
        {{{"state", {{"microphonePeak", 0}}}}, 0.0},      {{{"state", {{"microphonePeak", 3277}}}}, 3277.0 * 5 / 32768},
        {{{"state", {{"microphonePeak", 40000}}}}, 1.0},  {{{"state", {{"microphonePeak", -5}}}}, 0.0},
        {{{"state", {{"microphonePeak", 1.5}}}}, 0.0},    {{{"state", 7}}, 0.0},
    };
    for (const auto& [reply, level] : cases) EXPECT_DOUBLE_EQ(CodexVoiceHost::levelOf(reply), level) << reply.dump();
    // PATH and the control token must not reach the host, and the caller's own GST_REGISTRY must
    // give way to the fixed value.
    const auto environment = CodexVoiceHost::hostEnvironment(
        {{"HOME", "/h"}, {"PATH", "/bin"}, {"LANG", "C"}, {"VELMARIX_CONTROL_TOKEN", "t"}, {"GST_REGISTRY", "/x"}});
    // The whole map is compared, so a variable let through by mistake fails the test as surely as
    // a missing one.
    EXPECT_EQ(environment, (VelmarRuntime::Environment{{"HOME", "/h"},
                                                       {"LANG", "C"},
                                                       {"GST_PLUGIN_PATH", ""},
                                                       {"GST_PLUGIN_PATH_1_0", ""},
                                                       {"GST_PLUGIN_SYSTEM_PATH", ""},
                                                       {"GST_PLUGIN_SYSTEM_PATH_1_0", ""},
                                                       {"GST_REGISTRY", "/dev/null"},
                                                       {"GST_REGISTRY_UPDATE", "no"},
                                                       {"GST_REGISTRY_FORK", "no"}}));
}

TEST(CodexVoiceHost, FramesAreBoundedAndAReplyAheadWaitsForItsExchange) {
    VelmarTesting::TemporaryHome home;
    const fs::path root = home.root() / "codex-install";
    const fs::path codex = program(root);
    boost::asio::io_context io;
    struct Case {
        std::string name;
        JSON script;
        bool accepted;
    };
    // The first two rows sit on either side of the bound: a reply of 131,072 bytes (128 KiB)
    // passes, one byte more does not. In the third, a reply that came early must be kept until its
    // request is made, not dropped or refused.
    const std::vector<Case> cases = {
        {"a reply of 131,072 bytes", {{"replyBytes", {{"startTransport", 131072}}}}, true},
        {"a reply of 131,073 bytes", {{"replyBytes", {{"startTransport", 131073}}}}, false},
        {"two replies in one read", {{"answerAhead", true}}, true},
        {"an unexpected reply type", {{"wrongType", "initializeRuntime"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install(root);
        // Replaces the script of the case before, so that no setting carries over into this one.
        std::ofstream(root / "fake-voice.json") << c.script.dump();
        auto host = std::make_shared<CodexVoiceHost>(io, VelmarRuntime::Environment{});
        auto offer = run(io, host->offer(codex.string()));
        EXPECT_EQ(offer.has_value(), c.accepted);
        // The row is picked by its name. Changing that text above without changing it here would
        // silently drop this check.
        if (c.name == "a reply of 131,073 bytes") {
            EXPECT_TRUE(offer.error() == AssistantStorageError::invalidFile);
        }
        // Closes the host after a refused offer as well, before the next case installs over the
        // same folder.
        run(io, [](std::shared_ptr<CodexVoiceHost> h) -> boost::asio::awaitable<int> {
            co_await h->close();
            co_return 0;
        }(host));
    }
}
