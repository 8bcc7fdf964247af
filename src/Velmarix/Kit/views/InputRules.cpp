#include "Velmarix/Kit/views/InputRules.h"

#include "VelmarQtPlatform/KeyRepeats.h"
#include "Velmarix/Kit/views/ClickRuns.h"

namespace Velmarix {

void installInputRules() {
    ClickRuns::install();
    VelmarQtPlatform::KeyRepeats::install();
}

}  // namespace Velmarix
