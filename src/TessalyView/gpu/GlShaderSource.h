#pragma once
// The renderer's GLSL, embedded at build time from gpu/shaders/Shaders.glsl.
#include <string_view>

namespace TessalyView::GlShaderSource {
extern const std::string_view terminalShaders;
}
