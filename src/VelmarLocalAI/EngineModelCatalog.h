#pragma once
// The model lists of the interface: the models an engine holds, and those
// offered for it on the Hugging Face hub.
#include <memory>

#include "VelmarLocalAI/HuggingFaceCatalog.h"
#include "VelmarLocalAI/InstalledModelInventory.h"

namespace VelmarLocalAI {

class EngineModelCatalog final : public ModelCatalogProviding {
public:
    // This user's home folder and the process environment as they are now.
    EngineModelCatalog();
    EngineModelCatalog(InstalledModelInventory local, HuggingFaceCatalog::Settings remote);

    CatalogResult installed(const std::string& engineID, const std::optional<std::string>& executable,
                            std::stop_token stop = {}) override;
    CatalogResult popular(const std::string& engineID, std::stop_token stop = {}) override;
    CatalogResult search(const std::string& engineID, const std::string& query, std::stop_token stop = {}) override;

private:
    InstalledModelInventory local_;
    // Holds a mutex: kept behind a pointer so the catalogue stays movable.
    std::unique_ptr<HuggingFaceCatalog> remote_;
};

}  // namespace VelmarLocalAI
