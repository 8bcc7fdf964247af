#pragma once
// The checks of the project edit and persona creation sheets, free of
// widgets: which harnesses the edit sheet offers, when Save and Create may
// run, how a typed abbreviation is kept, and which key a store failure shows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AgentLaunchConfiguration.h"
#include "VelmarProjects/ProjectError.h"

namespace Velmarix {

// The project's present harness (kept even when it is no longer installed)
// and the available ones, without duplicates, in plain text order.
std::vector<std::string> editHarnesses(const std::string& projectHarness, const std::vector<std::string>& available);

// The upper-case form (full case mapping: ß becomes SS) cut to its first six
// characters; characters other than letters and digits stay.
std::string normalizedAbbreviation(std::string_view text);

// Save may run: a name that is not blank, an abbreviation of 1 to 6 ASCII
// letters or digits, a root, and one of the offered harnesses.
bool projectEditValid(std::string_view name, std::string_view abbreviation, std::string_view root,
                      const std::string& harness, const std::vector<std::string>& harnesses);

// The key the edit sheet shows for a refused or failed save.
std::string projectEditErrorKey(const VelmarProjects::ProjectError& error);

// A persona name as the store takes it: trimmed, 1 to 40 characters, no
// control or format scalar.
bool personaNameValid(std::string_view name);
// Create may run: the form yields a configuration of a harness whose
// conversations can be resumed, and the name is valid.
bool personaCreationValid(const std::optional<VelmarCore::AgentLaunchConfiguration>& configuration,
                          std::string_view name);
std::string personaCreationErrorKey(const VelmarProjects::ProjectError& error);

}  // namespace Velmarix
