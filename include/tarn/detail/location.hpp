// Source locations that work the same under g++ and clang++.
//
// g++ 12 reports, for std::source_location::current() inside a macro, the line and column where
// the macro name stands. clang++ 14 (with this libstdc++) has no usable std::source_location;
// its __builtin_LINE/__builtin_COLUMN report, inside a function-like macro, the closing
// parenthesis of the invocation, and inside an object-like macro the macro name. The check
// macros therefore begin object-like: the location is taken there, and those that need an
// argument's spelling end in a function-like macro that picks up the parenthesised arguments
// written after the name (see checks.hpp). The declaration macros, which must be function-like,
// work back from the closing parenthesis under clang++ using the invocation's spelled length
// (exact when the invocation is written on one line with single spaces after commas).
#pragma once

#include <cstdint>
#include <string_view>

#if !defined(__clang__)
#include <source_location>
#endif

namespace tarn {

struct SourceSite {
    const char* file = "";
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// Where a test's name stands in its declaration: 1-based, the end column one past the last
// character.
struct SourceSpan {
    const char* file = "";
    std::uint32_t start_line = 0;
    std::uint32_t start_column = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_column = 0;
};

namespace detail {

#if defined(__clang__)
constexpr SourceSite current_site(const char* file = __builtin_FILE(),
                                  std::uint32_t line = __builtin_LINE(),
                                  std::uint32_t column = __builtin_COLUMN()) {
    return {file, line, column};
}
#else
constexpr SourceSite current_site(std::source_location here = std::source_location::current()) {
    return {here.file_name(), here.line(), here.column()};
}
#endif

// The span of `name`, written right after `prefix` (the macro name and its parenthesis) in an
// invocation whose arguments spell `arguments`; `site` is what current_site() reported there.
constexpr SourceSpan declaration_span(SourceSite site, std::string_view prefix,
                                      std::string_view name, std::string_view arguments) {
#if defined(__clang__)
    const std::uint32_t start = site.column - static_cast<std::uint32_t>(arguments.size());
    (void)prefix;
#else
    const std::uint32_t start = site.column + static_cast<std::uint32_t>(prefix.size());
    (void)arguments;
#endif
    return {site.file, site.line, start, site.line,
            start + static_cast<std::uint32_t>(name.size())};
}

}  // namespace detail
}  // namespace tarn

#define TARN_HERE (::tarn::detail::current_site())
#define TARN_DETAIL_DECLARATION_SPAN(prefix, name, arguments) \
    (::tarn::detail::declaration_span(::tarn::detail::current_site(), prefix, name, arguments))
