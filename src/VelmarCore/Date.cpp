#include "VelmarCore/Date.h"

namespace VelmarCore {

Date Date::now() {
    using namespace std::chrono;
    auto since = duration_cast<duration<double>>(system_clock::now().time_since_epoch());
    return fromUnixSeconds(since.count());
}

}  // namespace VelmarCore
