/*
 * Supplies the branch, commit and version text of the build. The build may define the two macros;
 * otherwise the fallbacks apply. The version text is put together once, on first use.
 */
#include "Tessaly/TessalyBuildInfo.h"

#ifndef TESSALY_BUILD_BRANCH
#define TESSALY_BUILD_BRANCH "unknown"
#endif
#ifndef TESSALY_BUILD_COMMIT
#define TESSALY_BUILD_COMMIT "0000000000000000000000000000000000000000"
#endif

namespace Tessaly {

const std::string_view TessalyBuildInfo::branch = TESSALY_BUILD_BRANCH;
const std::string_view TessalyBuildInfo::commit = TESSALY_BUILD_COMMIT;

const std::string& TessalyBuildInfo::version() {
    static const std::string value =
        std::string(tag) + (hasUncommittedChanges ? "-modified" : "");
    return value;
}

}  // namespace Tessaly
