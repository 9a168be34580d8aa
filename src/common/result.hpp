#pragma once

#include <expected>
#include <string>

namespace foldmix {

// Every operation a command or a menu action calls returns its value or one
// sentence meant for the user.
template <class T>
using Result = std::expected<T, std::string>;

using Error = std::unexpected<std::string>;

inline Error fail(std::string message) { return Error(std::move(message)); }

}  // namespace foldmix
