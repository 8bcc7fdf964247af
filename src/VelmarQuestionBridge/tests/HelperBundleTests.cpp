/*
 * Checks the bridge inside the built application's helper bundle, byte for byte and by signature,
 * and then the separate copy that the resolver hands to the launcher, which must equal the same
 * built program.
 */
#include <gtest/gtest.h>

#include "BridgeProcess.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/BundleSignature.h"
#include "VelmarRuntime/MCPHarnessConfiguration.h"

using namespace VelmarQuestionBridgeTesting;

TEST(HelperBundle, CarriesTheSignedBridgeThatTheLauncherFinds) {
    // The resolver is never passed this home, yet the path it returns must lie under it, so the
    // home has to exist before the resolver runs.
    VelmarTesting::TemporaryHome home;
    const fs::path application = VELMAR_APPLICATION_DIR;
    const fs::path bundle = application / "Contents/Helpers/VelmarTmux.bundle";
    const fs::path bundled = bundle / "Contents/MacOS/velmar-question-bridge";
    ASSERT_TRUE(fs::is_regular_file(bundled));
    EXPECT_EQ(readWhole(bundled), readWhole(program));
    ASSERT_TRUE(VelmarRuntime::BundleSignature::verify(bundle, "local.dravenli.velmarix.tmux",
                                                       VelmarRuntime::tmuxSigningPublicKey()));
    // A signature can verify without covering the bridge, so the bundle's resource list must also
    // name it.
    EXPECT_NE(readWhole(bundle / VelmarRuntime::BundleSignature::resourcesPath).find("velmar-question-bridge"),
              std::string::npos);

    // The launcher runs the verified installed copy, never the one inside the application.
    VelmarRuntime::MCPHelperResolver resolver(application, std::nullopt, std::nullopt);
    // No tmux exists at this path, so the recorder cannot have been found beside it.
    auto found = resolver.resolveRecorder("/nonexistent/tmux");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->string().starts_with((home.dataHome() / "Velmarix/Runtimes").string())) << found->string();
    EXPECT_EQ(found->filename(), "velmar-question-bridge");
    // Beside the installed tmux, where the Claude Code hooks look for it too.
    EXPECT_TRUE(fs::is_regular_file(found->parent_path() / "tmux"));
    EXPECT_EQ(readWhole(*found), readWhole(program));
}
