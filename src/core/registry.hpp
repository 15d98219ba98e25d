// What the registry knows beyond the table it hands over.
#pragma once

#include <string>

namespace tarn {

// The root namespace that the table was last taken under (registered_tests' argument); empty
// when it was taken without one, or never.
[[nodiscard]] const std::string& registered_root_namespace();

}  // namespace tarn
