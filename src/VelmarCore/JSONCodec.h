/*
 * Picks by type, at compile time, how a C++ value becomes JSON and back. decodeText parses and
 * calls decode, which asks JSONCoder for the type; for a record this leads to its fromJSON, where
 * decodeRecord lends an ObjectReader whose fields go through JSONCoder again. Inside this
 * recursion a failure travels as a thrown DecodingFailure, and levels on its way out put their key
 * or index in front, so the final DecodingError tells where the bad value sits. Encoding takes the
 * same route through ObjectWriter, without a failure path of its own.
 */
#pragma once
// The JSON forms of records, one set of rules for all of them: keys are the
// field names; an optional field is written only when present and a missing
// key or null reads as absent; unknown keys are ignored; identifiers are
// canonical UUID text; dates are seconds since 2001-01-01; enumerations are
// their raw text, matched exactly; UUID-keyed maps are flat arrays that
// alternate key and value (the later pair wins, an odd length fails); one bad
// nested record fails the whole document.
//
// A record provides `JSON toJSON() const` and
// `static std::expected<T, DecodingError> fromJSON(const JSON&)`; an
// enumeration provides `std::string_view toString(E)` and
// `bool fromString(std::string_view, E&)` in its own namespace.
#include "VelmarPlatform/JSONText.h"
#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "VelmarCore/Date.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

using JSON = nlohmann::json;

struct DecodingError {
    std::string message;
    bool operator==(const DecodingError&) const = default;
};

// Nesting allowed in anything read from disk or a peer.
inline constexpr std::size_t defaultMaxJSONDepth = VelmarPlatform::maximumJSONDepth;

// Parses one JSON document; refuses deeper nesting than `maxDepth`, invalid
// UTF-8 and trailing garbage. Never throws.
std::expected<JSON, DecodingError> parseJSON(std::string_view text, std::size_t maxDepth = defaultMaxJSONDepth);

// Compact text of a value; invalid UTF-8 in strings is replaced, never thrown.
std::string encodeJSON(const JSON& value);

// Thrown inside decoders only; `decode` and `decodeRecord` turn it into a
// DecodingError, so it never leaves the codec.
struct DecodingFailure {
    std::string message;
};
// [[noreturn]] lets a decoder end in this call with no return after it, as the integer coder does.
[[noreturn]] void failDecoding(std::string message);

template <typename T>
concept JSONRecord = requires(const T& value, const JSON& json) {
    { value.toJSON() } -> std::convertible_to<JSON>;
    { T::fromJSON(json) } -> std::same_as<std::expected<T, DecodingError>>;
};

template <typename E>
concept TextEnumeration = std::is_enum_v<E> && requires(E e, std::string_view text) {
    { toString(e) } -> std::convertible_to<std::string_view>;
    { fromString(text, e) } -> std::same_as<bool>;
};

// Left undefined, so a type without a specialisation fails to compile. The second parameter is
// there for enable_if, which the integer coder uses.
template <typename T, typename = void>
struct JSONCoder;

template <typename T>
JSON encode(const T& value) {
    return JSONCoder<T>::encode(value);
}

// Decodes or throws DecodingFailure (inside decoders).
template <typename T>
T decodeOrThrow(const JSON& json) {
    return JSONCoder<T>::decode(json);
}

// The outer boundary for a codable type. Exceptions of other kinds, such as std::bad_alloc, still
// pass through.
template <typename T>
std::expected<T, DecodingError> decode(const JSON& json) {
    try {
        return JSONCoder<T>::decode(json);
    } catch (const DecodingFailure& failure) {
        return std::unexpected(DecodingError{failure.message});
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(DecodingError{e.what()});
    }
}

template <typename T>
std::expected<T, DecodingError> decodeText(std::string_view text, std::size_t maxDepth = defaultMaxJSONDepth) {
    auto json = parseJSON(text, maxDepth);
    if (!json) return std::unexpected(json.error());
    return decode<T>(*json);
}

// Runs `body(reader)` over an object and reports any failure as a DecodingError.
class ObjectReader;
template <typename T, typename Body>
std::expected<T, DecodingError> decodeRecord(const JSON& json, std::string_view typeName, Body&& body);

// Field access to one JSON object while it is decoded. It keeps a reference, so the JSON must
// outlive the reader; its accessors throw, so it belongs inside the body given to decodeRecord.
class ObjectReader {
public:
    ObjectReader(const JSON& json, std::string_view typeName);

    const JSON& json() const { return json_; }
    bool has(std::string_view key) const;  // present and not null
    const JSON* raw(std::string_view key) const;  // nullptr when missing or null

    template <typename T>
    T required(std::string_view key) const {
        const JSON* v = raw(key);
        if (v == nullptr) failDecoding(prefix() + "missing required key \"" + std::string(key) + "\"");
        return decodeField<T>(key, *v);
    }

    // Only a missing key or null gives nullopt. A value of the wrong type still fails, so
    // {"level": "high"} read as a double is an error rather than an absent level.
    template <typename T>
    std::optional<T> optional(std::string_view key) const {
        const JSON* v = raw(key);
        if (v == nullptr) return std::nullopt;
        return decodeField<T>(key, *v);
    }

    // The fallback replaces a missing or null field, never a malformed one.
    template <typename T>
    T value(std::string_view key, T fallback) const {
        const JSON* v = raw(key);
        if (v == nullptr) return fallback;
        return decodeField<T>(key, *v);
    }

    std::string prefix() const { return typeName_.empty() ? std::string() : typeName_ + ": "; }

private:
    // Puts the type and key in front of the inner message: a voice packet with a text level gives
    // AssistantVoicePacket: "level": expected a number. A record containing it would add its own
    // type and key before that.
    template <typename T>
    T decodeField(std::string_view key, const JSON& v) const {
        try {
            return JSONCoder<T>::decode(v);
        } catch (const DecodingFailure& failure) {
            failDecoding(prefix() + "\"" + std::string(key) + "\": " + failure.message);
        }
    }

    const JSON& json_;
    std::string typeName_;
};

// Builds one JSON object. Setting a key again replaces its value.
class ObjectWriter {
public:
    ObjectWriter() : json_(JSON::object()) {}

    template <typename T>
    ObjectWriter& set(std::string_view key, const T& value) {
        json_[std::string(key)] = JSONCoder<T>::encode(value);
        return *this;
    }

    // Chosen over the general set for optionals, being the more specialised overload. An empty
    // optional writes nothing, and so also leaves in place a value set earlier under that key.
    template <typename T>
    ObjectWriter& set(std::string_view key, const std::optional<T>& value) {
        if (value) json_[std::string(key)] = JSONCoder<T>::encode(*value);
        return *this;
    }

    ObjectWriter& setJSON(std::string_view key, JSON value) {
        json_[std::string(key)] = std::move(value);
        return *this;
    }

    // set returns an lvalue reference, so a chain ending in json() copies here; the moving form
    // below needs an rvalue such as std::move(writer).
    JSON json() const& { return json_; }
    JSON json() && { return std::move(json_); }

private:
    JSON json_;
};

template <typename T, typename Body>
std::expected<T, DecodingError> decodeRecord(const JSON& json, std::string_view typeName, Body&& body) {
    try {
        // Built inside the try, since its constructor throws when json is not an object.
        ObjectReader reader(json, typeName);
        return body(reader);
    } catch (const DecodingFailure& failure) {
        return std::unexpected(DecodingError{failure.message});
    } catch (const nlohmann::json::exception& e) {
        // nlohmann's messages lack the type name that ObjectReader puts into its own, so it is
        // added here.
        return std::unexpected(DecodingError{std::string(typeName) + ": " + e.what()});
    }
}

// ---- coders ---------------------------------------------------------------

template <>
struct JSONCoder<JSON> {
    // Passed through unchanged. Read as a field through ObjectReader, a null still counts as
    // missing.
    static JSON encode(const JSON& v) { return v; }
    static JSON decode(const JSON& v) { return v; }
};

template <>
struct JSONCoder<bool> {
    static JSON encode(bool v) { return v; }
    static bool decode(const JSON& v) {
        // No conversion is tried: 0, 1 and "true" are all refused.
        if (!v.is_boolean()) failDecoding("expected a Boolean");
        return v.get<bool>();
    }
};

template <>
struct JSONCoder<std::string> {
    static JSON encode(const std::string& v) { return v; }
    static std::string decode(const JSON& v) {
        if (!v.is_string()) failDecoding("expected a string");
        return v.get<std::string>();
    }
};

template <typename I>
struct JSONCoder<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static JSON encode(I v) { return v; }
    static I decode(const JSON& v) {
        // nlohmann's parser stores non-negative whole numbers as unsigned, and is_number_integer
        // is true for those too, so this test comes first. A 200 meant for an int8_t exceeds 127
        // and is refused.
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) failDecoding("number out of range");
            return static_cast<I>(u);
        }
        if (v.is_number_integer()) {
            auto s = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<I>) {
                // Must precede the cast below: -1 as uint64_t would be 18446744073709551615, which
                // a uint64_t field would accept.
                if (s < 0) failDecoding("number out of range");
                if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                    failDecoding("number out of range");
            } else {
                if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                    s > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
                    failDecoding("number out of range");
            }
            return static_cast<I>(s);
        }
        if (v.is_number_float()) {
            double d = v.get<double>();
            // A whole number written as a fraction is accepted: 3.0 reads as 3, while 3.5 fails.
            if (!std::isfinite(d) || std::trunc(d) != d) failDecoding("expected an integer");
            // The upper bound is exclusive. For int32_t it is 2147483648.0, so 2147483647.0
            // passes. For int64_t the maximum already rounds up to 2^63 as a double, and >=
            // refuses that value, whose cast would be undefined.
            if (d < static_cast<double>(std::numeric_limits<I>::min()) ||
                d >= static_cast<double>(std::numeric_limits<I>::max()) + 1.0)
                failDecoding("number out of range");
            return static_cast<I>(d);
        }
        failDecoding("expected an integer");
    }
};

template <>
struct JSONCoder<double> {
    static JSON encode(double v) { return v; }
    static double decode(const JSON& v) {
        // Whole numbers are accepted too, so 1 reads as 1.0. Finiteness is not checked here,
        // unlike for dates.
        if (!v.is_number()) failDecoding("expected a number");
        return v.get<double>();
    }
};

template <>
struct JSONCoder<UUID> {
    static JSON encode(const UUID& v) { return v.uuidString(); }
    static UUID decode(const JSON& v) {
        if (!v.is_string()) failDecoding("expected an identifier");
        auto id = UUID::fromString(v.get_ref<const std::string&>());
        if (!id) failDecoding("invalid identifier");
        return *id;
    }
};

template <>
struct JSONCoder<Date> {
    static JSON encode(const Date& v) { return v.secondsSinceReferenceDate; }
    static Date decode(const JSON& v) {
        if (!v.is_number()) failDecoding("expected a date");
        double d = v.get<double>();
        // Date compares its double directly, and a NaN would be unordered against every date.
        if (!std::isfinite(d)) failDecoding("invalid date");
        return Date{d};
    }
};

template <TextEnumeration E>
struct JSONCoder<E> {
    static JSON encode(E v) { return std::string(toString(v)); }
    static E decode(const JSON& v) {
        if (!v.is_string()) failDecoding("expected a string");
        // The zero value is only a placeholder: fromString must set out whenever it returns true.
        E out{};
        if (!fromString(v.get_ref<const std::string&>(), out))
            failDecoding("unknown value \"" + v.get<std::string>() + "\"");
        return out;
    }
};

template <JSONRecord R>
struct JSONCoder<R> {
    static JSON encode(const R& v) { return v.toJSON(); }
    static R decode(const JSON& v) {
        // The returned error becomes an exception again, so that enclosing coders can add their
        // key or index.
        auto r = R::fromJSON(v);
        if (!r) failDecoding(r.error().message);
        return std::move(*r);
    }
};

template <typename T>
struct JSONCoder<std::vector<T>> {
    static JSON encode(const std::vector<T>& v) {
        JSON out = JSON::array();
        for (const auto& e : v) out.push_back(JSONCoder<T>::encode(e));
        return out;
    }
    static std::vector<T> decode(const JSON& v) {
        if (!v.is_array()) failDecoding("expected an array");
        std::vector<T> out;
        out.reserve(v.size());
        std::size_t index = 0;
        for (const auto& e : v) {
            // One bad element fails the whole array; for ["a", "b", 3] read as strings the message
            // starts with [2].
            try {
                out.push_back(JSONCoder<T>::decode(e));
            } catch (const DecodingFailure& failure) {
                failDecoding("[" + std::to_string(index) + "]: " + failure.message);
            }
            ++index;
        }
        return out;
    }
};

template <typename T>
struct JSONCoder<std::set<T>> {
    // Written in the set's own order, so equal sets give the same array.
    static JSON encode(const std::set<T>& v) {
        JSON out = JSON::array();
        for (const auto& e : v) out.push_back(JSONCoder<T>::encode(e));
        return out;
    }
    // Duplicates in the array collapse into one instead of failing; errors already carry their
    // index from the vector coder.
    static std::set<T> decode(const JSON& v) {
        auto items = JSONCoder<std::vector<T>>::decode(v);
        return std::set<T>(items.begin(), items.end());
    }
};

// Text-keyed map: a JSON object.
template <typename T>
struct JSONCoder<std::map<std::string, T>> {
    static JSON encode(const std::map<std::string, T>& v) {
        JSON out = JSON::object();
        for (const auto& [k, e] : v) out[k] = JSONCoder<T>::encode(e);
        return out;
    }
    static std::map<std::string, T> decode(const JSON& v) {
        if (!v.is_object()) failDecoding("expected an object");
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            // The key joins the message here: {"a": 1} read as a map of strings gives "a":
            // expected a string.
            try {
                out[it.key()] = JSONCoder<T>::decode(it.value());
            } catch (const DecodingFailure& failure) {
                failDecoding("\"" + it.key() + "\": " + failure.message);
            }
        }
        return out;
    }
};

// UUID-keyed map: a flat array alternating key and value.
template <typename T>
struct JSONCoder<std::map<UUID, T>> {
    // Pairs follow the map's ascending key order, so equal maps give the same array.
    static JSON encode(const std::map<UUID, T>& v) {
        JSON out = JSON::array();
        for (const auto& [k, e] : v) {
            out.push_back(k.uuidString());
            out.push_back(JSONCoder<T>::encode(e));
        }
        return out;
    }
    static std::map<UUID, T> decode(const JSON& v) {
        if (!v.is_array()) failDecoding("expected an array of alternating keys and values");
        // An even length keeps v[i + 1] within the array in the loop below.
        if (v.size() % 2 != 0) failDecoding("odd number of elements in a keyed map");
        std::map<UUID, T> out;
        for (std::size_t i = 0; i < v.size(); i += 2) {
            // Decoded outside the try, so a bad key is reported without an index.
            UUID key = JSONCoder<UUID>::decode(v[i]);
            try {
                out.insert_or_assign(key, JSONCoder<T>::decode(v[i + 1]));
            } catch (const DecodingFailure& failure) {
                // The index is the value's place in the flat array: for the second pair i is 2 and
                // the message starts with [3].
                failDecoding("[" + std::to_string(i + 1) + "]: " + failure.message);
            }
        }
        return out;
    }
};

}  // namespace VelmarCore
