#pragma once
// The application's text-hook settings file.
#include "VelmarTextHooks/TextHookStore.h"

namespace Velmarix {

using TextHookStore = VelmarTextHooks::TextHookStore;

}  // namespace Velmarix
