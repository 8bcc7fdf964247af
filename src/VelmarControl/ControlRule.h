#pragma once
// What happens to one tool call: carried out at once, held for the user's
// approval, or refused. A map of rules by tool is written as a flat JSON
// array alternating wire name and rule text (a tool is never an object key).
#include <array>
#include <map>
#include <string_view>

#include "VelmarControl/ControlTool.h"
#include "VelmarCore/JSONCodec.h"

namespace VelmarControl {

enum class ControlRule { allow, ask, deny };

inline constexpr std::array<ControlRule, 3> allControlRules{ControlRule::allow, ControlRule::ask, ControlRule::deny};

std::string_view toString(ControlRule rule);
bool fromString(std::string_view text, ControlRule& rule);

using ControlRuleMap = std::map<ControlTool, ControlRule>;

}  // namespace VelmarControl

template <>
struct VelmarCore::JSONCoder<VelmarControl::ControlRuleMap> {
    static JSON encode(const VelmarControl::ControlRuleMap& rules);
    // An odd length, an unknown tool or rule fails; a repeated tool keeps its
    // later rule.
    static VelmarControl::ControlRuleMap decode(const JSON& json);
};
