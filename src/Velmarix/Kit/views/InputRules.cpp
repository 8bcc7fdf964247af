#include "Velmarix/Kit/views/InputRules.h"

#include "VelmarQtPlatform/KeyRepeats.h"
#include "VelmarQtPlatform/KeyTurns.h"
#include "Velmarix/Kit/views/ClickRuns.h"

namespace Velmarix {

void installInputRules() {
    ClickRuns::install();
    VelmarQtPlatform::KeyRepeats::install();
    VelmarQtPlatform::KeyTurns::install();
}

}  // namespace Velmarix
