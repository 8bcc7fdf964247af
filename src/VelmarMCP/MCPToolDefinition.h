#pragma once
// The fixed catalogue of the 21 coordination tools: what "tools/list"
// advertises and what every "tools/call" is checked against before it leaves
// the helper.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VelmarControl/ControlTool.h"
#include "VelmarControl/JSONValue.h"

namespace VelmarMCP {

using VelmarControl::JSONObject;
using VelmarControl::JSONValue;

struct MCPToolDefinition {
    class Field {
    public:
        enum class Kind { uuidArray, text, singleLineText, integer, choice, uuid };

        static Field uuidArray(std::int64_t min, std::int64_t max) { return Field(Kind::uuidArray, min, max, {}); }
        static Field text(std::int64_t max) { return Field(Kind::text, 0, max, {}); }
        static Field singleLineText(std::int64_t max) { return Field(Kind::singleLineText, 0, max, {}); }
        static Field integer(std::int64_t min, std::int64_t max) { return Field(Kind::integer, min, max, {}); }
        static Field choice(std::vector<std::string> options) { return Field(Kind::choice, 0, 0, std::move(options)); }
        static Field uuid() { return Field(Kind::uuid, 0, 0, {}); }

        Kind kind() const { return kind_; }
        // The JSON Schema advertised for the argument; advice to the agent,
        // looser than `accepts`.
        JSONValue schema() const;
        bool accepts(const JSONValue& value) const;

        bool operator==(const Field&) const = default;

    private:
        Field(Kind kind, std::int64_t min, std::int64_t max, std::vector<std::string> options)
            : kind_(kind), min_(min), max_(max), options_(std::move(options)) {}
        Kind kind_;
        std::int64_t min_;
        std::int64_t max_;
        std::vector<std::string> options_;
    };

    VelmarControl::ControlTool tool;
    std::string description;
    std::map<std::string, Field> fields;
    std::set<std::string> required;
    bool readOnly = false;

    // The tool object of "tools/list".
    JSONObject definition() const;
    // Required names present, no other names than the fields, every value
    // accepted. Nothing is defaulted or changed.
    bool acceptsArguments(const JSONObject& arguments) const;

    // In list order; built once, safe from any thread.
    static const std::vector<MCPToolDefinition>& all();
    static const MCPToolDefinition* named(std::string_view wireName);
};

// 36 characters, hexadecimal groups of 8-4-4-4-12 joined by hyphens, either case.
bool isUUIDText(std::string_view text);

}  // namespace VelmarMCP
