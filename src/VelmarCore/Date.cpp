/*
 * Reads the platform's wall clock and shifts it to the 2001 epoch.
 */
#include "VelmarCore/Date.h"

#include "VelmarPlatform/Clock.h"

namespace VelmarCore {

Date Date::now() { return fromUnixSeconds(VelmarPlatform::wallClockSeconds()); }

}  // namespace VelmarCore
