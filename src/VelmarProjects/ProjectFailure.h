#pragma once
// Why the project store refused an operation. No text: the interface
// chooses the message for each case.
#include <string_view>

namespace VelmarProjects {

enum class ProjectFailure { invalid, duplicate, unavailable };

std::string_view toString(ProjectFailure failure);

}  // namespace VelmarProjects
