#pragma once
// Tooltips of names and texts that come from outside: see OutsideText.h.
#include "Velmarix/Kit/views/OutsideText.h"
