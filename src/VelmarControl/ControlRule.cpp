/*
 * Turns rules into text and back, and a rule map into one flat array. Both directions of the text
 * form rest on toString, so a spelling is changed in one place.
 */
#include "VelmarControl/ControlRule.h"

#include <string>

namespace VelmarControl {

std::string_view toString(ControlRule rule) {
    switch (rule) {
        case ControlRule::allow: return "allow";
        case ControlRule::ask: return "ask";
        case ControlRule::deny: return "deny";
    }
    // Reached only by a value outside the three enumerators, such as a cast integer, which is then
    // written as the strictest rule.
    return "deny";
}

bool fromString(std::string_view text, ControlRule& rule) {
    for (auto candidate : allControlRules) {
        if (toString(candidate) == text) {
            // Written only on a match; unknown text leaves the caller's rule as it was.
            rule = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace VelmarControl

using VelmarControl::ControlRule;
using VelmarControl::ControlRuleMap;
using VelmarControl::ControlTool;

VelmarCore::JSON VelmarCore::JSONCoder<ControlRuleMap>::encode(const ControlRuleMap& rules) {
    JSON out = JSON::array();
    // The map iterates in enum order, so equal maps give equal arrays: createTask with ask and
    // getTask with allow become create_task, ask, get_task, allow.
    for (const auto& [tool, rule] : rules) {
        out.push_back(std::string(toString(tool)));
        out.push_back(std::string(toString(rule)));
    }
    return out;
}

ControlRuleMap VelmarCore::JSONCoder<ControlRuleMap>::decode(const JSON& json) {
    if (!json.is_array()) failDecoding("expected an array of alternating tools and rules");
    // An even length is what keeps the read of element i + 1 inside the array.
    if (json.size() % 2 != 0) failDecoding("odd number of elements in a rule map");
    ControlRuleMap out;
    for (std::size_t i = 0; i < json.size(); i += 2) {
        auto tool = JSONCoder<ControlTool>::decode(json[i]);
        out.insert_or_assign(tool, JSONCoder<ControlRule>::decode(json[i + 1]));
    }
    return out;
}
