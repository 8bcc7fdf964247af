/*
 * Answers requests for a topic of the WebApplet authoring guide from a bundled JSON resource. The
 * first successful request reads, decodes and checks the whole resource, then keeps it in cached_
 * for later ones. A guide is accepted only as a whole, so building an answer needs no further
 * checks on its topics or files. Failures to find, read, decode or accept it all give the same
 * "unavailable" error.
 */
#include "VelmarControl/ControlWebAppletGuide.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "VelmarPlatform/FileDescriptor.h"

namespace VelmarControl {

using VelmarCore::JSON;

namespace {

ControlError unavailable() {
    return ControlError("unavailable",
                        "The bundled WebApplet authoring guide is missing or incompatible. Use a complete Velmarix app "
                        "build.");
}

// Reads up to `limit` bytes; none when the file cannot be opened or read.
std::optional<std::string> readAtMost(const std::filesystem::path& path, std::size_t limit) {
    // O_CLOEXEC keeps the descriptor from being inherited by a program the process starts while
    // the file is open.
    VelmarPlatform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return fd.readUpTo(limit);
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Only the form is tested, and uppercase digits
// are refused.
bool isLowerHexDigest(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<ControlWebAppletGuide::Guide> decodeGuide(const std::string& bytes) {
    auto json = VelmarCore::parseJSON(bytes);
    if (!json) return std::nullopt;
    auto guide = VelmarCore::decodeRecord<ControlWebAppletGuide::Guide>(
        *json, "WebAppletGuide", [](const VelmarCore::ObjectReader& r) {
            ControlWebAppletGuide::Guide g;
            g.schemaVersion = r.required<std::int64_t>("schemaVersion");
            g.apiVersion = r.required<std::int64_t>("apiVersion");
            g.revision = r.required<std::string>("revision");
            g.sdkSHA256 = r.required<std::string>("sdkSHA256");
            g.topics = r.required<std::map<std::string, std::string>>("topics");
            // Read raw because each entry is decoded by its own reader below. The loop
            // dereferences files, so it relies on failDecoding not returning when the field is
            // absent or not an array.
            const JSON* files = r.raw("files");
            if (files == nullptr || !files->is_array()) VelmarCore::failDecoding("files: expected an array");
            for (const auto& entry : *files) {
                VelmarCore::ObjectReader file(entry, "WebAppletGuide.File");
                g.files.push_back({file.required<std::string>("path"), file.required<std::string>("content")});
            }
            return g;
        });
    if (!guide) return std::nullopt;
    return std::move(*guide);
}

// Decoding proves only that fields exist with the right types; this settles whether the values are
// ones the code can serve.
bool conforms(const ControlWebAppletGuide::Guide& g) {
    if (g.schemaVersion != 1 || g.apiVersion != 1) return false;
    if (!isLowerHexDigest(g.revision) || !isLowerHexDigest(g.sdkSHA256)) return false;
    std::set<std::string> topicNames;
    for (auto topic : allControlWebAppletGuideTopics) topicNames.emplace(toString(topic));
    std::set<std::string> keys;
    for (const auto& [name, text] : g.topics) keys.insert(name);
    // The names must match exactly: a missing topic would break the lookup in response, and an
    // extra one could never be requested. Adding a topic to the enumeration list therefore makes
    // older resources unavailable.
    if (keys != topicNames) return false;
    for (const auto& [name, text] : g.topics)
        if (text.empty() || text.size() > ControlWebAppletGuide::maximumTopicBytes) return false;
    // The count is needed beside the set comparison below, because a set swallows repeats: paths
    // a, a, b would compare equal to a, b.
    if (g.files.size() != ControlWebAppletGuide::starterFiles.size()) return false;
    std::set<std::string> expectedPaths(ControlWebAppletGuide::starterFiles.begin(),
                                        ControlWebAppletGuide::starterFiles.end());
    std::set<std::string> paths;
    for (const auto& file : g.files) paths.insert(file.path);
    if (paths != expectedPaths) return false;
    for (const auto& file : g.files)
        if (file.content.empty() || file.content.size() > ControlWebAppletGuide::maximumFileBytes) return false;
    return true;
}

}  // namespace

ControlWebAppletGuide::ControlWebAppletGuide(std::optional<std::filesystem::path> resource,
                                             std::filesystem::path packagesDirectory, std::string version,
                                             std::string build)
    : resource_(std::move(resource)), packagesDirectory_(std::move(packagesDirectory)), version_(std::move(version)),
      build_(std::move(build)) {}

// Callers must hold mutex_, since cached_ is tested and filled here without a lock of its own. The
// returned pointer refers into cached_ and is not owned by the caller.
std::expected<const ControlWebAppletGuide::Guide*, ControlError> ControlWebAppletGuide::load() {
    if (cached_) return &*cached_;
    if (!resource_) return std::unexpected(unavailable());
    // One byte more than allowed tells a file at the limit from a larger one.
    auto bytes = readAtMost(*resource_, maximumResourceBytes + 1);
    if (!bytes || bytes->size() > maximumResourceBytes) return std::unexpected(unavailable());
    auto guide = decodeGuide(*bytes);
    if (!guide || !conforms(*guide)) return std::unexpected(unavailable());
    // Stored only after every check has passed. A failure leaves cached_ empty, so the next call
    // reads the resource again, while a success is kept and later changes to the file go unnoticed
    // by this object.
    cached_ = std::move(*guide);
    return &*cached_;
}

std::expected<JSONValue, ControlError> ControlWebAppletGuide::response(ControlWebAppletGuideTopic topic) {
    // Held until the answer is built, covering both the first load and the reads through guide,
    // which refers to the cached copy.
    std::lock_guard lock(mutex_);
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    const Guide& guide = **loaded;

    // Lists every topic whichever one was asked for, so a single answer tells the caller what else
    // can be fetched.
    JSONValue::Array available;
    for (auto t : allControlWebAppletGuideTopics) available.push_back(JSONValue::string(std::string(toString(t))));

    // The at call finds its entry because conforms required the topic names to equal the
    // enumerated ones; otherwise it would throw.
    JSONObject answer{
        {"topic", JSONValue::string(std::string(toString(topic)))},
        {"content", JSONValue::string(guide.topics.at(std::string(toString(topic))))},
        {"revision", JSONValue::string(guide.revision)},
        {"apiVersion", JSONValue::number(static_cast<double>(guide.apiVersion))},
        {"velmarixVersion", JSONValue::string(version_)},
        {"velmarixBuild", JSONValue::string(build_)},
        {"sdkSHA256", JSONValue::string(guide.sdkSHA256)},
        {"packagesDirectory", JSONValue::string(packagesDirectory_.string())},
        {"availableTopics", JSONValue::array(std::move(available))},
        {"cachePolicy",
         JSONValue::string("Retain this versioned guide for the authoring task. Re-fetch after a Velmarix update or "
                           "context loss. revision is independent of the general MCP guideRevision.")},
        {"readOnly", JSONValue::boolean(true)},
    };
    // The starter files go out with this topic alone, which keeps their full contents out of the
    // other answers.
    if (topic == ControlWebAppletGuideTopic::quickstart) {
        JSONValue::Array files;
        for (const auto& file : guide.files)
            files.push_back(JSONValue::object(
                {{"path", JSONValue::string(file.path)}, {"content", JSONValue::string(file.content)}}));
        answer.emplace("files", JSONValue::array(std::move(files)));
    }
    return JSONValue::object(std::move(answer));
}

}  // namespace VelmarControl
