#pragma once
// A mirror on 127.0.0.1 serving a catalog and package archives that the
// test builds from package folders.
#include <mutex>

#include "ServiceFixture.h"
#include "VelmarApplets/AppletPaths.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

namespace VelmarAppletsTesting {

class PackageMirror {
public:
    VelmarHTTPTesting::TestHTTPServer server;

    void put(const std::string& path, VelmarHTTPTesting::Reply reply) {
        {
            std::lock_guard guard(lock_);
            replies_[path] = std::move(reply);
        }
        server.route("GET", path, [this, path](const auto&) {
            std::lock_guard guard(lock_);
            return replies_.at(path);
        });
    }
    std::string url(const std::string& path) const { return server.url(path); }

    // Zips `folder` (inside one top folder), serves it and gives its entry.
    VelmarApplets::AppletCatalogEntry publish(const fs::path& folder, const std::string& name) {
        const std::string zip = zipFolder(folder, "package/");
        put("/pkg/" + name, VelmarHTTPTesting::Reply::text(zip, 200, "application/zip"));
        auto manifest = VelmarApplets::readManifest(folder);
        EXPECT_TRUE(manifest);
        return VelmarApplets::AppletCatalogEntry::make(*manifest, url("/pkg/" + name),
                                                       VelmarApplets::AppletPaths::sha256(zip));
    }

private:
    std::mutex lock_;
    std::map<std::string, VelmarHTTPTesting::Reply> replies_;
};

}  // namespace VelmarAppletsTesting
