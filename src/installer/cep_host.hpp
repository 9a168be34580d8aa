#pragma once

// Host-side settings of the CEP runtime that the installer touches: the
// debug mode that lets it load unsigned extensions, and its browser cache.

#include "common/result.hpp"

#include <string>

namespace foldmix::installer {

// Switches PlayerDebugMode on in every CSXS domain, newest first. Only a
// `defaults` that cannot be started is an error.
Result<void> enable_unsigned_extensions();

// Removes the CEP browser cache folder; the text says what happened.
Result<std::string> clear_cep_cache();

}  // namespace foldmix::installer
