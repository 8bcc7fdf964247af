#pragma once
// Where a project's shared notes live and what agents are told about them.
#include <filesystem>
#include <string_view>

namespace VelmarRuntime {

struct ProjectNotesContext {
    // The project root followed by ".velmarix/notes/"; touches no file.
    static std::filesystem::path directory(const std::filesystem::path& root);
    static const std::string_view hint;
};

}  // namespace VelmarRuntime
