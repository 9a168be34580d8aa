#pragma once

#include <filesystem>

namespace foldmix::vendor {

// The sample extension in the source tree: what the service offers unless
// told another folder. Its path is compiled into sample_extension.cpp alone,
// so the service's other objects are the same in every checkout.
std::filesystem::path sample_extension_dir();

}  // namespace foldmix::vendor
