/*
 * Passes both text checks on to VelmarCore, so the control records share one definition of
 * character and of control scalar.
 */
#include "VelmarControl/ControlText.h"

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"

namespace VelmarControl {

std::size_t characterCount(std::string_view text) { return VelmarCore::graphemeCount(text); }

bool containsControlOrFormatCharacter(std::string_view text) {
    return VelmarCore::containsScalar(text, VelmarCore::isControlOrFormat);
}

}  // namespace VelmarControl
