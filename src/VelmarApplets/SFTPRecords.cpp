/*
 * Turns SFTP errors into text and converts the records to and from JSON. Writing leaves out
 * optional fields that are unset, and reading accepts them as missing or null. A required field
 * that is missing, or any known field of the wrong type, makes the whole record nullopt, and a
 * folder entry fails along with its attributes. Unknown keys are ignored.
 */
#include "VelmarApplets/SFTPRecords.h"

#include <cmath>
#include <limits>

namespace VelmarApplets {

// Timeout, sizeLimit and cancelled carry no message of their own, so their text is fixed here. The
// default branch serves invalid, protocolFailure, transport and localIO. A remote error with code
// 2 and message "No such file" reads "SFTP 2: No such file".
std::string SFTPError::description() const {
    switch (kind_) {
    case Kind::remote: return "SFTP " + std::to_string(code_) + ": " + message_;
    case Kind::timeout: return "The SSH/SFTP operation timed out.";
    case Kind::sizeLimit: return "The remote file exceeds the allowed download size.";
    case Kind::cancelled: return "The SSH/SFTP operation was cancelled.";
    default: return message_;
    }
}

// The other kinds, invalid, remote, localIO and sizeLimit, concern one request or the local side
// and return false.
bool SFTPError::endsConnection() const {
    return kind_ == Kind::protocolFailure || kind_ == Kind::transport || kind_ == Kind::timeout ||
           kind_ == Kind::cancelled;
}

nlohmann::json SFTPAttributes::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    json["size"] = size;
    if (modifiedAt) json["modifiedAt"] = *modifiedAt;
    json["type"] = type;
    json["hasSize"] = hasSize;
    return json;
}

std::optional<SFTPAttributes> SFTPAttributes::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto size = json.find("size");
    auto type = json.find("type");
    auto hasSize = json.find("hasSize");
    // find returns end() for a missing key, so each iterator is tested before it is dereferenced.
    // A size written as 12.0 is a float in JSON and is refused.
    if (size == json.end() || !size->is_number_integer() || type == json.end() || !type->is_string() ||
        hasSize == json.end() || !hasSize->is_boolean())
        return std::nullopt;
    SFTPAttributes result;
    result.size = size->get<std::int64_t>();
    result.type = type->get<std::string>();
    result.hasSize = hasSize->get<bool>();
    if (auto m = json.find("modifiedAt"); m != json.end() && !m->is_null()) {
        if (!m->is_number()) return std::nullopt;
        result.modifiedAt = m->get<double>();
    }
    return result;
}

nlohmann::json SFTPEntry::toJSON() const { return {{"name", name}, {"attributes", attributes.toJSON()}}; }

std::optional<SFTPEntry> SFTPEntry::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto name = json.find("name");
    auto attributes = json.find("attributes");
    if (name == json.end() || !name->is_string() || attributes == json.end()) return std::nullopt;
    // The attributes need no type test here, because the nested parser refuses anything but an
    // object.
    auto parsed = SFTPAttributes::fromJSON(*attributes);
    if (!parsed) return std::nullopt;
    return SFTPEntry{name->get<std::string>(), *parsed};
}

nlohmann::json SFTPConnection::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    json["host"] = host;
    if (user) json["user"] = *user;
    if (port) json["port"] = *port;
    if (agent) json["agent"] = *agent;
    return json;
}

std::optional<SFTPConnection> SFTPConnection::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto host = json.find("host");
    if (host == json.end() || !host->is_string()) return std::nullopt;
    SFTPConnection result{host->get<std::string>(), std::nullopt, std::nullopt, std::nullopt};
    if (auto u = json.find("user"); u != json.end() && !u->is_null()) {
        if (!u->is_string()) return std::nullopt;
        result.user = u->get<std::string>();
    }
    if (auto p = json.find("port"); p != json.end() && !p->is_null()) {
        if (!p->is_number_integer()) return std::nullopt;
        const auto value = p->get<std::int64_t>();
        // Checked before the cast, which would otherwise change the number. Only the range of int
        // matters here: 70000 is accepted and later refused by SFTPSSHConfiguration::arguments.
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
        result.port = static_cast<int>(value);
    }
    if (auto a = json.find("agent"); a != json.end() && !a->is_null()) {
        if (!a->is_string()) return std::nullopt;
        result.agent = a->get<std::string>();
    }
    return result;
}

}  // namespace VelmarApplets
