/*
 * Answers the interface's model questions by passing each to one of two sources: installed models
 * come from the local inventory, popular and searched ones from the hub catalogue.
 */
#include "VelmarLocalAI/EngineModelCatalog.h"

#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"

namespace VelmarLocalAI {

EngineModelCatalog::EngineModelCatalog()
    : EngineModelCatalog(InstalledModelInventory(VelmarPlatform::homeDirectory(), VelmarPlatform::processEnvironment()),
                         HuggingFaceCatalog::Settings{}) {}

EngineModelCatalog::EngineModelCatalog(InstalledModelInventory local, HuggingFaceCatalog::Settings remote)
    : local_(std::move(local)), remote_(std::make_unique<HuggingFaceCatalog>(std::move(remote))) {}

CatalogResult EngineModelCatalog::installed(const std::string& engineID, const std::optional<std::string>& executable,
                                            std::stop_token stop) {
    return local_.models(engineID, executable, stop);
}

// An empty query is what makes this the popular list. There an empty outcome is an error, while a
// search that finds nothing succeeds with an empty list.
CatalogResult EngineModelCatalog::popular(const std::string& engineID, std::stop_token stop) {
    return remote_->models(engineID, "", stop);
}

CatalogResult EngineModelCatalog::search(const std::string& engineID, const std::string& query, std::stop_token stop) {
    return remote_->models(engineID, query, stop);
}

}  // namespace VelmarLocalAI
