// The documented option table, as the help and the option table's users see it.
#include "options/options.hpp"

#include "options/table.hpp"

namespace tarn {

std::vector<OptionSpec> build_option_table() {
    std::vector<OptionSpec> table;
    table.reserve(options_parts::documented_option_count);
    for (std::size_t i = 0; i < options_parts::documented_option_count; ++i) {
        const options_parts::OptionEntry& entry = options_parts::option_entries[i];
        table.push_back({entry.short_name == 0 ? std::nullopt : std::optional(entry.short_name),
                         std::string(entry.long_name), entry.kind, std::string(entry.hint),
                         std::string(entry.description)});
    }
    return table;
}

}  // namespace tarn
