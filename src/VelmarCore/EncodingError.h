#pragma once
// Why a value could not be written in its JSON form.
#include <string>

namespace VelmarCore {

struct EncodingError {
    std::string message;
    bool operator==(const EncodingError&) const = default;
};

}  // namespace VelmarCore
