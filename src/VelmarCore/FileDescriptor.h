#pragma once
// The platform's owned file descriptor, under the name this module's callers use.
#include "VelmarPlatform/FileDescriptor.h"

namespace VelmarCore {

using VelmarPlatform::FileDescriptor;

}  // namespace VelmarCore
