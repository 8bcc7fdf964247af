// One application object for every test of these views.
#include <gtest/gtest.h>

#include <QApplication>

#include "Velmarix/Kit/views/InputRules.h"

namespace {

class Application : public testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "VelmarixNotificationsViewsTests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        // The program's rules for clicks and held keys, as the program has them.
        Velmarix::installInputRules();
    }
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new Application);

}  // namespace
