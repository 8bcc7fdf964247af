/*
 * Gives widget tests the QApplication that Qt needs before a QWidget is made, an onboarding model
 * kept together with the temporary home and the executor it runs on, and a typed search for child
 * widgets. app() has to run before the first widget is built.
 */
#pragma once
// What the assistant view tests share: one application object and a setup
// model on the shipped string tables of the source tree.
#include <QApplication>
#include <QWidget>
#include <memory>
#include <vector>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

namespace VelmarixAssistantTesting {

inline void app() {
    // Static because QApplication keeps a reference to argc and uses argv for as long as it lives,
    // which is longer than this call.
    static int argc = 1;
    static char name[] = "VelmarixAssistantViewsTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

struct SetupModel {
    // Declared before the model so that the home and the executor are destroyed after it.
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> model;

    explicit SetupModel(VelmarOnboarding::AppLanguage language = VelmarOnboarding::AppLanguage::english) {
        model = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
            VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
            VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor, std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(std::filesystem::path(VELMAR_SOURCE_ROOT) /
                                                           "src/VelmarOnboarding/resources"));
        model->setLanguage(language);
    }
};

template <typename T>
std::vector<T*> find(QWidget* root, const QString& name = {}) {
    std::vector<T*> found;
    // The search goes through all levels below root, and an empty name matches every T whatever
    // its object name.
    for (auto* child : root->findChildren<T*>(name)) found.push_back(child);
    return found;
}

}  // namespace VelmarixAssistantTesting
