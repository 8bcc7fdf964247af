/*
 * Installs the qtbase catalogue for a language on the application, trying the given resources
 * before Qt's own folder.
 */
#include "Velmarix/Onboarding/views/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace Velmarix {

QTranslator* installQtTranslations(VelmarOnboarding::AppLanguage language,
                                   const std::optional<std::filesystem::path>& resources) {
    // Qt's built-in texts are already English, and without an application there is nothing to
    // install on.
    if (language == VelmarOnboarding::AppLanguage::english || QCoreApplication::instance() == nullptr) return nullptr;
    const QString name = QStringLiteral("qtbase_") + QString::fromStdString(std::string(VelmarOnboarding::toString(language)));
    QStringList folders;
    if (resources) folders << QString::fromStdString((*resources / "translations").string());
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const auto& folder : folders) {
        // Parented to the application because Qt keeps only a pointer to an installed translator,
        // so it must outlive this call.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(name, folder) && QCoreApplication::installTranslator(translator)) return translator;
        delete translator;
    }
    // No folder had a loadable catalogue, so Qt's texts stay unchanged.
    return nullptr;
}

}  // namespace Velmarix
