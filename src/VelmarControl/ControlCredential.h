#pragma once
// ControlCredential lives beside the caller it stands for.
#include "VelmarControl/ControlCaller.h"
