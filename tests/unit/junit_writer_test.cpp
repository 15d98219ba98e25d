// The JUnit writer: the class-name split, every test-case form, the document around them, the
// XML mends for attribute values and captured output, and output errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "report/writers.hpp"
#include "core/sink.hpp"

namespace tarn {
namespace {

using std::chrono::milliseconds;

// No line feed follows the declaration. It is also everything that run_start writes, and the
// fixture relies on that.
constexpr std::string_view declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The only line feed of a whole document is the one at the end of this string.
constexpr std::string_view document_end = "<system-out/><system-err/></testsuite></testsuites>\n";

// The default kind, unit, splits the name at its last "::" cut, so "m::t" is reported as class "m"
// and name "t".
TestDescriptor named(std::string name, TestKind kind = TestKind::unit) {
    TestDescriptor desc;
    desc.name = std::move(name);
    desc.kind = kind;
    return desc;
}

// Only these three counts vary between the documents tested here. The space before the closing
// bracket belongs to the expected bytes.
std::string suite_tag(unsigned failures, unsigned tests, unsigned skipped) {
    return "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
           std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
           std::to_string(skipped) + "\" >";
}

// The third argument, "root", is the class given to a unit test whose name has no separator.
// Integration, unknown and doc names without a separator get a fixed class named after their kind
// instead.
TEST(JunitSplitName, CutsByKind) {
    struct Case {
        const char* reason;
        std::string test_name;
        TestKind kind;
        std::string class_name;
        std::string name;
    };
    // Cutting from the left matters when colons pile up: "a:::b" is cut after "a" and leaves ":b",
    // whereas a search from the right would give "a:" and "b". In "a::::b" the cuts leave an empty
    // middle piece, so the class is "a::". Doc names are cut at the first hyphen with spaces
    // around it, and both parts are then trimmed.
    const std::vector<Case> cases = {
        {"the real test", "tests::patch_grid_uses_valid_convolution_extent", TestKind::unit,
         "tests", "patch_grid_uses_valid_convolution_extent"},
        {"deeper path keeps all but the last piece", "a::b::c", TestKind::unit, "a::b", "c"},
        {"an empty piece counts like any other", "a::::b", TestKind::unit, "a::", "b"},
        {"cuts are found left to right", "a:::b", TestKind::unit, "a", ":b"},
        {"no separator: the root class", "top_level", TestKind::unit, "root", "top_level"},
        {"integration keeps the whole name", "suite::case", TestKind::integration, "integration",
         "suite::case"},
        {"unknown keeps the whole name", "x::y", TestKind::unknown, "unknown", "x::y"},
        {"doc name cut at the separator", "src/lib.cpp - Config::grid (line 12)", TestKind::doc,
         "src/lib.cpp", "Config::grid (line 12)"},
        {"doc parts are trimmed", "  src/a.cpp  -  item\t", TestKind::doc, "src/a.cpp", "item"},
        {"doc name without separator", "src/a.cpp", TestKind::doc, "doc", "src/a.cpp"},
        {"doc name with two separators cuts at the first", "f - a - b", TestKind::doc, "f",
         "a - b"},
        {"a hyphen without spaces is no separator", "f-a", TestKind::doc, "doc", "f-a"},
    };
    for (const auto& c : cases) {
        const auto split = JunitWriter::split_name(c.test_name, c.kind, "root");
        EXPECT_EQ(split.class_name, c.class_name) << c.reason;
        EXPECT_EQ(split.name, c.name) << c.reason;
    }
}

class JunitWriterTest : public ::testing::Test {
protected:
    // These are the arguments of one result() call. The tally is left out because one tally serves
    // the whole run.
    struct Reported {
        TestDescriptor desc;
        TestOutcome outcome;
        std::optional<Duration> time;
        std::string output;
    };

    // The whole document of a run with these results, checking that nothing but the
    // declaration is written before run_finish.
    std::string document(const std::vector<Reported>& results, RunTally tally) {
        EXPECT_TRUE(writer_.run_start(tally.total, std::nullopt).ok());
        EXPECT_EQ(out_, declaration);
        for (const auto& r : results) {
            // test_start must succeed but add nothing to the output; the check after the loop
            // covers it together with result().
            EXPECT_TRUE(writer_.test_start(r.desc).ok());
            EXPECT_TRUE(writer_.result(r.desc, r.outcome, r.time, r.output, tally).ok());
        }
        EXPECT_EQ(out_, declaration) << "results are written only at the end";
        // The answer goes into a member because this function already returns the text; tests read
        // it after the call.
        answer_ = writer_.run_finish(tally);
        EXPECT_TRUE(answer_.ok());
        return out_;
    }

    // The numbers are unsigned, so failed and ignored together must not exceed the total, or
    // `passed` would wrap.
    static RunTally tally_of(std::uint64_t total, std::uint64_t failed, std::uint64_t ignored,
                             bool show_output = false) {
        RunTally tally;
        tally.total = total;
        tally.failed = failed;
        tally.ignored = ignored;
        tally.passed = total - failed - ignored;
        tally.show_output = show_output;
        // A run time is set here, yet no expected document contains one: the suite tag has no time
        // attribute.
        tally.execution_time = milliseconds(5);
        return tally;
    }

    std::string out_;
    StringSink sink_{out_};
    JunitWriter writer_{ConsoleOutput(sink_, std::nullopt), "root"};
    IoResult<bool> answer_ = false;
};

// The whole document is spelled out here without suite_tag and the constants, so an error in those
// helpers cannot hide in every test at once. A result without a time still gets time="0".
TEST_F(JunitWriterTest, PassingRunOfTheRealTest) {
    const std::string doc =
        document({{named("tests::patch_grid_uses_valid_convolution_extent"), TestOutcome::ok(),
                   std::nullopt, ""}},
                 tally_of(1, 0, 0));
    EXPECT_EQ(doc,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
              "package=\"test\" id=\"0\" errors=\"0\" failures=\"0\" tests=\"1\" skipped=\"0\" >"
              "<testcase classname=\"tests\" name=\"patch_grid_uses_valid_convolution_extent\" "
              "time=\"0\"/><system-out/><system-err/></testsuite></testsuites>\n");
    ASSERT_TRUE(answer_.ok());
    EXPECT_TRUE(answer_.value());
}

TEST_F(JunitWriterTest, FailingRunOfTheRealTest) {
    const std::string report =
        "\nthread 'tests::patch_grid_uses_valid_convolution_extent' (7) panicked at "
        "crates/tarn-models/src/lib.cpp:303:9:\nassertion `left == right` failed\n  left: 28\n"
        " right: 27\n";
    const std::string doc = document(
        {{named("tests::patch_grid_uses_valid_convolution_extent"), TestOutcome::failed(),
          std::nullopt, report}},
        tally_of(1, 1, 0));
    // Each line feed of the report closes the CDATA section, stands outside it as &#xA; and opens
    // the next one. The report has five, one of them first and one last, which makes six sections
    // with the outer two empty.
    EXPECT_EQ(doc, std::string(declaration) + suite_tag(1, 1, 0) +
                       "<testcase classname=\"tests\" name=\"patch_grid_uses_valid_convolution_"
                       "extent\" time=\"0\"><failure type=\"assert\"/><system-out><![CDATA[]]>"
                       "&#xA;<![CDATA[thread 'tests::patch_grid_uses_valid_convolution_extent' "
                       "(7) panicked at crates/tarn-models/src/lib.cpp:303:9:]]>&#xA;<![CDATA["
                       "assertion `left == right` failed]]>&#xA;<![CDATA[  left: 28]]>&#xA;"
                       "<![CDATA[ right: 27]]>&#xA;<![CDATA[]]></system-out></testcase>" +
                       std::string(document_end));
    ASSERT_TRUE(answer_.ok());
    EXPECT_FALSE(answer_.value());
}

TEST_F(JunitWriterTest, TestCaseForms) {
    struct Case {
        const char* reason;
        Reported reported;
        bool show_output;
        std::string element;
    };
    // The tag is left open, so that a row can close it as an empty element with "/>" or go on with
    // child elements.
    const std::string open = "<testcase classname=\"m\" name=\"t\" time=\"0\"";
    // Failed tests show output whenever there is some, and passing ones only with show_output. A
    // time failure leaves its output out even with the flag on, although the JSON writer prints
    // it. An ignored test gets no element and shows only in the skipped count. In attributes, line
    // feeds and tabs become &#xA; and &#x9;, since an XML parser would turn the raw characters
    // into spaces.
    const std::vector<Case> cases = {
        {"passing with output, show_output off", {named("m::t"), TestOutcome::ok(), {}, "hi\n"},
         false, open + "/>"},
        {"passing without output, show_output on", {named("m::t"), TestOutcome::ok(), {}, ""},
         true, open + "/>"},
        {"passing with output, show_output on", {named("m::t"), TestOutcome::ok(), {}, "hi\n"},
         true,
         open + "><system-out><![CDATA[hi]]>&#xA;<![CDATA[]]></system-out></testcase>"},
        {"failed without output", {named("m::t"), TestOutcome::failed(), {}, ""}, false,
         open + "><failure type=\"assert\"/></testcase>"},
        {"failed with a message",
         {named("m::t"), TestOutcome::failed_with_message("test did not panic as expected"), {},
          ""},
         false,
         open + "><failure message=\"test did not panic as expected\" type=\"assert\"/>"
                "</testcase>"},
        {"message with quotes, <, & and line feeds is escaped on one line",
         {named("m::t"),
          TestOutcome::failed_with_message(
              "panic did not contain expected string\n      panic message: \"a<b & c\"\n "
              "expected substring: \"x>y\""),
          {}, "out"},
         false,
         open + "><failure message=\"panic did not contain expected string&#xA;      panic "
                "message: &quot;a&lt;b &amp; c&quot;&#xA; expected substring: &quot;x&gt;y&quot;"
                "\" type=\"assert\"/><system-out><![CDATA[out]]></system-out></testcase>"},
        {"time failure never shows output", {named("m::t"), TestOutcome::time_failed(),
                                              milliseconds(150), "printed\n"},
         true,
         "<testcase classname=\"m\" name=\"t\" time=\"0.15\"><failure type=\"timeout\"/>"
         "</testcase>"},
        {"ignored has no element", {named("m::t"), TestOutcome::ignored(), {}, ""}, true, ""},
        {"time is written by the seconds rule",
         {named("m::t"), TestOutcome::ok(), std::chrono::microseconds(1500), ""}, false,
         "<testcase classname=\"m\" name=\"t\" time=\"0.0015\"/>"},
        {"names are escaped in attributes", {named("q\"<&>::n\ta"), TestOutcome::ok(), {}, ""},
         false, "<testcase classname=\"q&quot;&lt;&amp;&gt;\" name=\"n&#x9;a\" time=\"0\"/>"},
    };
    for (const auto& c : cases) {
        out_.clear();
        // A writer holds its results until run_finish, so every row gets a new one instead of the
        // fixture's. They all share sink_, which is why out_ is cleared first.
        JunitWriter writer{ConsoleOutput(sink_, std::nullopt), "root"};
        RunTally tally = tally_of(1, c.reported.outcome.is_failure() ? 1 : 0,
                                  c.reported.outcome.kind == TestOutcome::Kind::ignored ? 1 : 0,
                                  c.show_output);
        ASSERT_TRUE(writer.run_start(1, std::nullopt).ok());
        ASSERT_TRUE(writer.result(c.reported.desc, c.reported.outcome, c.reported.time,
                                  c.reported.output, tally)
                        .ok());
        ASSERT_TRUE(writer.run_finish(tally).ok());
        const std::string prefix = std::string(declaration) +
                                   suite_tag(static_cast<unsigned>(tally.failed), 1,
                                             static_cast<unsigned>(tally.ignored));
        // Comparing the prefix on its own keeps a wrong count apart from a wrong element. As an
        // ASSERT it also ensures that out_ is long enough for the substr(prefix.size()) that
        // follows.
        ASSERT_EQ(out_.substr(0, prefix.size()), prefix) << c.reason;
        EXPECT_EQ(out_.substr(prefix.size()), c.element + std::string(document_end)) << c.reason;
    }
}

// With no results the suite element is still written in full, and a run without failures counts as
// a success.
TEST_F(JunitWriterTest, EmptyRun) {
    EXPECT_EQ(document({}, tally_of(0, 0, 0)),
              std::string(declaration) + suite_tag(0, 0, 0) + std::string(document_end));
    ASSERT_TRUE(answer_.ok());
    EXPECT_TRUE(answer_.value());
}

TEST_F(JunitWriterTest, ResultsKeepTheirArrivalOrderAndFailFastCountsEverySelectedTest) {
    RunTally tally = tally_of(4, 1, 0);
    // tally_of had set this to 3. Now 1 passed and 1 failed leave two of the four unaccounted for,
    // so tests="4" can come only from the total and not from adding up the results.
    tally.passed = 1;  // two tests never reported after the run stopped
    // "z::late" is reported before "a::early", so a writer that sorted by name would fail here.
    const std::string doc = document({{named("z::late"), TestOutcome::ok(), {}, ""},
                                      {named("a::early"), TestOutcome::failed(), {}, ""}},
                                     tally);
    EXPECT_EQ(doc, std::string(declaration) + suite_tag(1, 4, 0) +
                       "<testcase classname=\"z\" name=\"late\" time=\"0\"/>"
                       "<testcase classname=\"a\" name=\"early\" time=\"0\"><failure "
                       "type=\"assert\"/></testcase>" +
                       std::string(document_end));
}

TEST_F(JunitWriterTest, OnlyLineFeedIsTheLastByte) {
    // The output packs in what CDATA cannot hold as it is. Two line feeds in a row give two &#xA;
    // with no empty section between them, while the carriage return stays as it is. "]]>" is split
    // after its brackets and "<?" between its two characters, each across two sections. The bytes
    // 0x01 and 0xFF each become U+FFFD.
    const std::string doc = document(
        {{named("p::lines"), TestOutcome::failed(), {}, "a\r\nb\n\n]]><?x\x01\xFF"}},
        tally_of(1, 1, 0, true));
    // On an empty document, find would give npos and size() - 1 would wrap to the same value, so
    // the next check would pass by accident.
    ASSERT_FALSE(doc.empty());
    // find gives the first line feed; when that is also the last byte, there can be no other.
    EXPECT_EQ(doc.find('\n'), doc.size() - 1) << doc;
    EXPECT_NE(doc.find("<![CDATA[a\r]]>&#xA;<![CDATA[b]]>&#xA;&#xA;<![CDATA[]]]]><![CDATA[>"
                       "<]]><![CDATA[?x\xEF\xBF\xBD\xEF\xBF\xBD]]>"),
              std::string::npos)
        << doc;
}

TEST(JunitWriterErrors, StopsAtTheFirstFailedFragment) {
    std::string out;
    // The declaration fits and leaves 20 bytes, enough for the 12 of <testsuites> but not for the
    // suite tag after it. The error therefore falls inside run_finish, once some output has gone
    // through.
    StringSink sink(out, declaration.size() + 20);
    JunitWriter writer{ConsoleOutput(sink, std::nullopt), "root"};
    ASSERT_TRUE(writer.run_start(1, std::nullopt).ok());
    RunTally tally;
    tally.total = 1;
    tally.passed = 1;
    // This succeeds although the sink is nearly full, because a result is only stored until
    // run_finish.
    ASSERT_TRUE(writer.result(named("m::t"), TestOutcome::ok(), std::nullopt, "", tally).ok());
    const std::size_t writes_before = sink.write_count();
    const IoResult<bool> finish = writer.run_finish(tally);
    ASSERT_FALSE(finish.ok());
    EXPECT_EQ(finish.error().os_error, ENOSPC);
    // The two writes are one that still fitted and the one that failed, which the sink counts as
    // well. A writer that ignored the error and went on would raise the count further.
    EXPECT_EQ(sink.write_count(), writes_before + 2) << "no fragment after the failed one";
}

}  // namespace
}  // namespace tarn
