/*
 * Compiles one GLSL source into the renderer's six programs and creates the sampler they share.
 * The whole source is first compiled for both stages with an empty main, then searched for the
 * required functions; after that each function gets its own shader, and pairs of these are linked.
 * The first failure ends the work with a GpuError. The finished object owns the programs and the
 * sampler, and its destructor deletes them inside a GlDevice::Scope.
 */
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <map>
#include <regex>

#include <fmt/format.h>

#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GlShaderSource.h"
#include "VelmarPlatform/SystemLog.h"

namespace TessalyView {

namespace {
const VelmarPlatform::SystemLog& profileLog() {
    static const VelmarPlatform::SystemLog log("Tessaly", "MetalProfile");
    return log;
}

// The reported length counts the closing null, while the written count does not. A log of "bad"
// and a newline reports 5, writes 4 and comes back as "bad". With no log the length is 0, and the
// one-byte buffer keeps the pointer valid.
std::string infoLog(QOpenGLFunctions_3_3_Core& f, GLuint object, bool program) {
    GLint length = 0;
    program ? f.glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length) : f.glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    program ? f.glGetProgramInfoLog(object, length, &written, text.data())
            : f.glGetShaderInfoLog(object, length, &written, text.data());
    text.resize(static_cast<size_t>(std::max(written, 0)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

// One stage of the source, with `function` called from main(), or none.
std::expected<GLuint, std::string> compile(QOpenGLFunctions_3_3_Core& f, GLenum stage, std::string_view source,
                                           const std::string& function) {
    // The version line must come first, so the source must not bring its own. The #line directive
    // restarts the count, so compiler messages number lines as in the source. For
    // terminal_color_fragment the ending becomes void main() { terminal_color_fragment(); }, the
    // doubled braces being escapes of the format string.
    std::string text = fmt::format("#version 330 core\n#define {}\n#line 1\n{}\nvoid main() {{ {} }}\n",
                                   stage == GL_VERTEX_SHADER ? "VERTEX_STAGE" : "FRAGMENT_STAGE", source,
                                   function.empty() ? "" : function + "();");
    GLuint shader = f.glCreateShader(stage);
    const char* data = text.c_str();
    f.glShaderSource(shader, 1, &data, nullptr);
    f.glCompileShader(shader);
    GLint ok = 0;
    f.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The log goes away with the shader, so it is read before the deletion.
        std::string log = infoLog(f, shader, false);
        f.glDeleteShader(shader);
        return std::unexpected(log.empty() ? std::string("compilation failed") : log);
    }
    return shader;
}

bool declares(std::string_view source, const std::string& function) {
    // The opening parenthesis must follow the name, so terminal_text_fragment is not found in
    // terminal_text_fragment_gray(). The parameter list must be empty, since main calls the
    // function without arguments.
    std::regex declaration("\\bvoid\\s+" + function + "\\s*\\(\\s*\\)");
    return std::regex_search(source.begin(), source.end(), declaration);
}

// The suffix alone picks the stage: a required function whose name does not end this way is
// compiled as a fragment shader.
bool isVertexFunction(const std::string& name) { return name.ends_with("_vertex"); }
}  // namespace

// Seven functions serve six programs, because they are shared between pairs. A name used in the
// link table must also stand here, or no shader is compiled for it.
const std::vector<std::string>& GlPipelines::requiredShaderFunctions() {
    static const std::vector<std::string> names{"terminal_text_vertex",        "terminal_cell_text_vertex",
                                                "terminal_text_fragment",      "terminal_text_fragment_gray",
                                                "terminal_color_vertex",       "terminal_cell_color_vertex",
                                                "terminal_color_fragment"};
    return names;
}

std::expected<std::unique_ptr<GlPipelines>, GpuError> GlPipelines::make(std::shared_ptr<GlDevice> device) {
    return make(std::move(device), GlShaderSource::terminalShaders);
}

std::expected<std::unique_ptr<GlPipelines>, GpuError> GlPipelines::make(std::shared_ptr<GlDevice> device,
                                                                         std::string_view source) {
    // Makes the device's own context current and leaves it so on return; the previous one is not
    // restored.
    if (!device || !device->makeCurrent()) return std::unexpected(GpuError{GpuError::Kind::deviceUnavailable, ""});
    auto& f = device->gl();
    if (source.empty())
        return std::unexpected(GpuError{GpuError::Kind::shaderSourceMissing, "Tessaly/Shaders.glsl"});

    // The source as a whole first, so that a syntax error is a compile error.
    for (GLenum stage : {GLenum(GL_VERTEX_SHADER), GLenum(GL_FRAGMENT_SHADER)}) {
        auto shader = compile(f, stage, source, "");
        if (!shader) return std::unexpected(GpuError{GpuError::Kind::shaderCompilationFailed, shader.error()});
        // This shader only proves that the source compiles; the ones to link are compiled below,
        // one per function.
        f.glDeleteShader(*shader);
    }
    const auto& names = requiredShaderFunctions();
    for (const auto& name : names) {
        if (!declares(source, name)) {
            // The error lists all required names, not just the one that was not found.
            std::string all;
            for (const auto& n : names) all += (all.empty() ? "" : ", ") + n;
            return std::unexpected(GpuError{GpuError::Kind::shaderFunctionMissing, all});
        }
    }

    // The constructor is private, so make_unique cannot be used. From here on an early return also
    // destroys this object, which deletes the programs linked so far.
    std::unique_ptr<GlPipelines> made(new GlPipelines(device));
    std::map<std::string, GLuint> shaders;
    // The shaders are not owned by the object, so each way out after this point has to call it.
    auto cleanup = [&] {
        for (auto& [name, shader] : shaders) f.glDeleteShader(shader);
    };
    for (const auto& name : names) {
        auto shader = compile(f, isVertexFunction(name) ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, source, name);
        if (!shader) {
            cleanup();
            return std::unexpected(GpuError{GpuError::Kind::shaderCompilationFailed, shader.error()});
        }
        shaders[name] = *shader;
    }

    struct Link {
        GlPipeline* pipeline;
        const char* vertex;
        const char* fragment;
        GLenum sourceRgb;
    };
    // Text is premultiplied, so its source colour is taken as it is; plain colour is multiplied by
    // its alpha when blended.
    const Link links[] = {
        {&made->text, "terminal_text_vertex", "terminal_text_fragment", GL_ONE},
        {&made->textGray, "terminal_text_vertex", "terminal_text_fragment_gray", GL_ONE},
        {&made->cellText, "terminal_cell_text_vertex", "terminal_text_fragment", GL_ONE},
        {&made->cellTextGray, "terminal_cell_text_vertex", "terminal_text_fragment_gray", GL_ONE},
        {&made->color, "terminal_color_vertex", "terminal_color_fragment", GL_SRC_ALPHA},
        {&made->cellColor, "terminal_cell_color_vertex", "terminal_color_fragment", GL_SRC_ALPHA},
    };
    for (const Link& link : links) {
        GLuint program = f.glCreateProgram();
        f.glAttachShader(program, shaders[link.vertex]);
        f.glAttachShader(program, shaders[link.fragment]);
        f.glLinkProgram(program);
        GLint ok = 0;
        f.glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            // The linker's message goes only to the log; the returned error carries a fixed text.
            profileLog().error(fmt::format("GL program {} + {} failed to link: {}", link.vertex, link.fragment,
                                           infoLog(f, program, true)));
            // Deleting the program also detaches its shaders, so the cleanup that follows can free
            // them.
            f.glDeleteProgram(program);
            cleanup();
            return std::unexpected(GpuError{GpuError::Kind::pipelineCreationFailed, "text/color/cell"});
        }
        // A shader marked for deletion lives on while it is attached, so without this the cleanup
        // would free nothing until the programs go.
        f.glDetachShader(program, shaders[link.vertex]);
        f.glDetachShader(program, shaders[link.fragment]);
        link.pipeline->program = program;
        link.pipeline->sourceRgbFactor = link.sourceRgb;
        // The location is -1 when the linked program has no active uniform of that name.
        link.pipeline->viewportLocation = f.glGetUniformLocation(program, "viewport");
        // The atlas or image on unit 0, the per-cell records on unit 1.
        f.glUseProgram(program);
        // Sampler units are stored in the program, so setting them once is enough for later draws.
        // glUniform1i acts on the program in use, hence the bind around these lines. A program
        // without the uniform gives -1 and is skipped.
        if (GLint glyphs = f.glGetUniformLocation(program, "glyphs"); glyphs >= 0) f.glUniform1i(glyphs, 0);
        if (GLint records = f.glGetUniformLocation(program, "records"); records >= 0) f.glUniform1i(records, 1);
        f.glUseProgram(0);
    }
    // A linked program keeps its own executable and no longer needs the shaders.
    cleanup();

    f.glGenSamplers(1, &made->sampler);
    if (made->sampler == 0) return std::unexpected(GpuError{GpuError::Kind::samplerUnavailable, ""});
    // While bound to a unit, a sampler overrides the texture's own filter and wrap settings, so
    // atlases and images are read alike. Clamping keeps filtering at an edge from mixing in texels
    // of the opposite side.
    f.glSamplerParameteri(made->sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f.glSamplerParameteri(made->sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f.glSamplerParameteri(made->sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f.glSamplerParameteri(made->sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return made;
}

GlPipelines::~GlPipelines() {
    if (!device_) return;
    // The last owner may let go while another context is current, so the scope picks a context
    // that shares these objects and restores the previous one afterwards. If none can be made
    // current, nothing is deleted.
    GlDevice::Scope scope(*device_);
    if (!scope) return;
    auto& f = scope.gl();
    // After a failed make, the programs not yet linked are still 0 and are passed over.
    for (GlPipeline* p : {&text, &textGray, &cellText, &cellTextGray, &color, &cellColor})
        if (p->program) f.glDeleteProgram(p->program);
    if (sampler) f.glDeleteSamplers(1, &sampler);
}

}  // namespace TessalyView
