// Text helpers shared by the console, JSON and JUnit writers.
#pragma once

#include <string>
#include <string_view>

#include "options/options.hpp"

namespace tarn::text {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The JSON string rule: 0x00-0x1F and 0x7F as \uXXXX except \b \t \n \f \r; \" and \\;
// every other byte copied. The result goes between double quotes.
[[nodiscard]] std::string json_escape(std::string_view text);

// Shortest round-trip decimal seconds in positional notation: 0, 0.0015, 2, 61.25.
[[nodiscard]] std::string seconds(Duration duration);

// Seconds with a fixed number of decimals, for the console: 0.002, 1.25.
[[nodiscard]] std::string fixed_seconds(Duration duration, int decimals);

// Captured output wrapped in CDATA sections, line feeds as &#xA; references. The bytes are
// decoded lossily and characters that XML 1.0 forbids become U+FFFD, so that the document
// stays readable by XML parsers whatever a test printed.
[[nodiscard]] std::string cdata(std::string_view bytes);

// Characters that XML 1.0 allows, others replaced by U+FFFD (input must be valid UTF-8).
[[nodiscard]] std::string xml_allowed(std::string_view utf8);

// An attribute value: quotes, <, >, & and control characters as references, on one line.
[[nodiscard]] std::string xml_attribute(std::string_view utf8);

}  // namespace tarn::text
