/*
 * Converts tool categories to their text and back.
 */
#include "VelmarRuntime/ToolDescriptor.h"

namespace VelmarRuntime {

std::string_view toString(ToolCategory category) {
    switch (category) {
        case ToolCategory::harness: return "harness";
        case ToolCategory::modelServer: return "modelServer";
        case ToolCategory::infrastructure: return "infrastructure";
        case ToolCategory::shell: return "shell";
    }
    return "infrastructure";
}

bool fromString(std::string_view text, ToolCategory& category) {
    // Matches through toString, so both directions share one set of texts. A new category must be
    // added to this list too; category keeps its value when nothing matches.
    for (auto c : {ToolCategory::harness, ToolCategory::modelServer, ToolCategory::infrastructure, ToolCategory::shell}) {
        if (toString(c) == text) {
            category = c;
            return true;
        }
    }
    return false;
}

}  // namespace VelmarRuntime
