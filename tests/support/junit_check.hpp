// Checking JUnit documents with xmllint (Debian libxml2-utils) and the JUnit schema that stands
// beside the source tree. The schema is the one step a clone on its own may leave out.
#pragma once

#include <string>

namespace tarn::testing {

// Fails the calling test unless the document at `path` is well-formed XML, and unless it is
// valid against the schema when the schema is at hand. Answers whether the schema step ran.
bool expect_valid_junit_file(const std::string& path);

}  // namespace tarn::testing
