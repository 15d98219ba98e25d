// Checking JUnit documents with xmllint (Debian libxml2-utils) and the JUnit schema kept in
// tests/fixtures/junit.
#pragma once

#include <string>

namespace tarn::testing {

// Fails the calling test unless the document at `path` is well-formed XML and valid against the
// schema. Answers whether the schema step ran (it does not without xmllint or the schema, which
// fails the test as well).
bool expect_valid_junit_file(const std::string& path);

}  // namespace tarn::testing
