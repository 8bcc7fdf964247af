#pragma once
// What a settings store of the control directory can fail with: a refusal of
// its own (a ControlError) or the file layer's error, passed on unchanged.
#include <variant>

#include "VelmarControl/ControlError.h"
#include "VelmarControl/ControlFileError.h"

namespace VelmarControl {

using ControlStoreError = std::variant<ControlError, ControlFileError>;

}  // namespace VelmarControl
