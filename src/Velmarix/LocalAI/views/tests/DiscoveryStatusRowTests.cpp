// The discovery row while scanning, while a harness installs and at rest.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/LocalAI/views/DiscoveryStatusRow.h"

namespace {

// Walks one row through three states of the model: at rest, scanning, and installing a harness.
// After each change the test emits the changed signal by hand, and the row is read straight
// afterwards.
TEST(DiscoveryStatusRow, ASpinnerWhileScanningElseTheSummaryAndRetry) {
    static int argc = 1;
    static char name[] = "VelmarixTests";
    static char* argv[] = {name, nullptr};
    // QApplication keeps references to argc and argv, so both are static and outlive this
    // function. The instance is created once per process and shared with other tests.
    if (!QApplication::instance()) new QApplication(argc, argv);
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    VelmarOnboarding::OnboardingModel model({}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
                                            VelmarLocalAI::LocalHardware{}, std::nullopt, nullptr, main, {"en"},
                                            std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
    QString summary;
    Velmarix::DiscoveryStatusRow row(model, [&] { return summary; });
    row.show();
    EXPECT_EQ(row.height(), 22);
    EXPECT_TRUE(row.spinner()->isHidden());
    EXPECT_FALSE(row.retryButton()->isHidden()) << "an empty summary keeps the retry";
    EXPECT_TRUE(row.retryButton()->isEnabled());

    // The spinner and the retry button trade places while the height stays at 22, so content below
    // the row does not jump when a scan starts or ends.
    model.isScanning.set(true);
    model.changed.emit();
    EXPECT_FALSE(row.spinner()->isHidden());
    EXPECT_EQ(row.progressText()->text().toStdString(), model.text("Dein Mac wird durchsucht …"));
    EXPECT_TRUE(row.retryButton()->isHidden()) << "no second scan from the row";
    EXPECT_EQ(row.height(), 22);

    // Both properties change before the single emit, so the row goes from scanning to installing
    // in one update. Retry comes back visible but disabled.
    model.isScanning.set(false);
    model.installingToolID.set(std::string("claude"));
    model.changed.emit();
    EXPECT_FALSE(row.retryButton()->isHidden());
    EXPECT_FALSE(row.retryButton()->isEnabled()) << "dimmed while a harness installs";
}

}  // namespace
