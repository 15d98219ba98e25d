// The one place that turns a report format into a writer.
#include "report/writers.hpp"

#include <utility>

namespace tarn {

std::unique_ptr<ReportWriter> make_run_writer(ReportFormat format, ConsoleOutput output,
                                              const WriterSettings& settings) {
    switch (format) {
        case ReportFormat::pretty:
            return std::make_unique<PrettyWriter>(std::move(output), settings);
        case ReportFormat::terse:
            return std::make_unique<TerseWriter>(std::move(output), settings);
        case ReportFormat::json: return std::make_unique<JsonWriter>(std::move(output));
        case ReportFormat::junit:
            return std::make_unique<JunitWriter>(std::move(output), settings.root_class);
    }
    return std::make_unique<PrettyWriter>(std::move(output), settings);
}

std::unique_ptr<ReportWriter> make_listing_writer(ReportFormat format, ConsoleOutput output,
                                                  bool with_kinds) {
    // A listing is never coloured, aligns no names, runs nothing and measures no time.
    const WriterSettings listing{};
    switch (format) {
        case ReportFormat::terse: return std::make_unique<TerseWriter>(std::move(output), listing);
        case ReportFormat::json: return std::make_unique<JsonWriter>(std::move(output), with_kinds);
        // A JUnit document describes a run; a listing in that format is the pretty one.
        case ReportFormat::pretty:
        case ReportFormat::junit: break;
    }
    return std::make_unique<PrettyWriter>(std::move(output), listing);
}

}  // namespace tarn
