#pragma once
// One selectable harness as the set-up and settings screens offer it.
#include <optional>
#include <string>

namespace VelmarCore {

struct HarnessChoice {
    std::string id;       // stored as a project's or persona's harnessID
    std::string name;
    std::string summary;
    std::string toolID;   // the tool descriptor of the harness program
    std::optional<std::string> providerID;
    std::optional<std::string> setupURL;

    HarnessChoice(std::string id, std::string name, std::string summary, std::string toolID,
                  std::optional<std::string> providerID, std::optional<std::string> setupURL)
        : id(std::move(id)),
          name(std::move(name)),
          summary(std::move(summary)),
          toolID(std::move(toolID)),
          providerID(std::move(providerID)),
          setupURL(std::move(setupURL)) {}
};

}  // namespace VelmarCore
