// One application object for every test of these views.
#include <gtest/gtest.h>

#include <QApplication>

#include "Velmarix/Kit/views/ClickRuns.h"

namespace {

class Application : public testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "VelmarixAgentPanesViewsTests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        // The program's rule for quick runs of clicks, as the program has it.
        Velmarix::ClickRuns::install();
    }
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new Application);

}  // namespace
