/*
 * Runs xmllint on a document twice, first for well-formedness and then against the schema,
 * recording problems as non-fatal failures of the calling test.
 */
#include "support/junit_check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/child_process.hpp"

namespace tarn::testing {

bool expect_valid_junit_file(const std::string& path) {
    const std::string xmllint = "/usr/bin/xmllint";
    if (::access(xmllint.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "xmllint is needed (Debian package libxml2-utils)";
        return false;
    }
    const ChildResult formed = run_program(xmllint, {"--noout", path});
    // EXPECT_EQ does not return, so even an ill-formed document goes on to the schema step.
    EXPECT_EQ(formed.exit_status, 0) << path << " is not well-formed:\n" << formed.err;
    // Catches warnings too, after which xmllint can still exit with 0.
    EXPECT_EQ(formed.err, "");
    const std::string schema = source_path("tests/fixtures/junit/junit-10.xsd");
    if (::access(schema.c_str(), R_OK) != 0) {
        ADD_FAILURE() << "the JUnit schema is missing: " << schema;
        return false;
    }
    const ChildResult valid = run_program(xmllint, {"--noout", "--schema", schema, path});
    EXPECT_EQ(valid.exit_status, 0) << path << " does not validate:\n" << valid.err;
    return true;
}

}  // namespace tarn::testing
