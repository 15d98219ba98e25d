#include "core/context.hpp"

#include <vector>

#include "core/checks.hpp"
#include "tarn/test.hpp"

namespace tarn {
namespace {

// The TARN_CONTEXT messages in scope on this thread, innermost last. Scopes nest, so each
// destructor removes the last one.
thread_local std::vector<const std::string*> context_stack;

// The spelled arguments, split where a check's arguments split, without their outer spaces.
std::vector<std::string_view> split_arguments(std::string_view spelled) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (const std::size_t comma : top_level_commas(spelled)) {
        parts.push_back(spelled.substr(start, comma - start));
        start = comma + 1;
    }
    parts.push_back(spelled.substr(start));
    for (std::string_view& part : parts) {
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    }
    return parts;
}

}  // namespace

std::string context_lines() {
    std::string lines;
    for (const std::string* text : context_stack) {
        lines += "context: ";
        lines += *text;
        lines += '\n';
    }
    return lines;
}

namespace detail {

void skip_test(std::string reason) { throw TestSkip{std::move(reason)}; }

ScopedContext::ScopedContext(std::string text) : text_(std::move(text)) {
    context_stack.push_back(&text_);
}

ScopedContext::~ScopedContext() { context_stack.pop_back(); }

std::string named_values_text(std::string_view spelled, const std::string* values,
                              std::size_t count) {
    const std::vector<std::string_view> names = split_arguments(spelled);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) text += ", ";
        // A spelling that does not split into one name per value shows the values alone.
        if (names.size() == count) {
            text += names[i];
            text += " := ";
        }
        text += values[i];
    }
    return text;
}

}  // namespace detail
}  // namespace tarn
