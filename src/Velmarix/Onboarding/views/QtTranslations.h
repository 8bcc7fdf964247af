#pragma once
// Qt's own texts (the folder chooser, the buttons of its dialogs) in the
// interface language: the toolkit's translations, shipped in the resources
// folder's "translations" and otherwise where Qt keeps them.
#include <filesystem>
#include <optional>

#include "VelmarOnboarding/AppLanguage.h"

class QTranslator;

namespace Velmarix {

// Installed on the application, which owns it; none for English or where no
// translation is found.
QTranslator* installQtTranslations(VelmarOnboarding::AppLanguage language,
                                   const std::optional<std::filesystem::path>& resources);

}  // namespace Velmarix
