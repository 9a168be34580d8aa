#pragma once

// The CEP runtime's browser cache.

#include "common/result.hpp"
#include "installer/places.hpp"

#include <string>

namespace foldmix::installer {

// Removes the CEP browser cache folder; the text says what happened.
Result<std::string> clear_cep_cache(const Places& places);

}  // namespace foldmix::installer
