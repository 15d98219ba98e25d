// parse_command_line: the argument list and the environment settings become RunOptions, the
// help, or the message of a refusal.
#include "options/options.hpp"

#include <unistd.h>

#include <array>

#include "core/failure.hpp"
#include "options/parts.hpp"
#include "core/settings.hpp"
#include "core/sink.hpp"
#include "core/utf8.hpp"

namespace tarn {
namespace {

using options_parts::GivenOptions;

// Starts with a space because gate_error puts the refused item straight in front of it, as in "the
// flag --shuffle is only accepted with ...".
constexpr std::string_view unstable_gate =
    " is only accepted with -Z unstable-options when unstable features are enabled (set "
    "TARN_UNSTABLE_FEATURES)";

CommandLineError gate_error(std::string_view refused) {
    return {std::string(refused) + std::string(unstable_gate)};
}

// Every argument must be text: names and filters are compared and printed as UTF-8.
std::optional<CommandLineError> refuse_ill_formed(const std::vector<std::string>& arguments) {
    // Numbers match the vector index: arguments[0] is the program name, so "argument 1" is the
    // first one after it.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (is_valid_utf8(arguments[i])) continue;
        const std::string what = i == 0 ? "the program name" : "argument " + std::to_string(i);
        return CommandLineError{what + " is not valid UTF-8: " +
                                options_parts::quoted_bytes(arguments[i])};
    }
    return std::nullopt;
}

void write_help(const std::string& program) {
    const IoStatus written = standard_output_sink().write(render_help(program));
    if (!written.ok()) {
        runner_failure("failed printing to stdout: " + written.error().description());
    }
}

// The deprecation warning is advice only: a failure to write it does not stop the run.
void warn_about_log_file() {
    FdSink standard_error(STDERR_FILENO);
    (void)standard_error.write("warning: `--logfile` is deprecated");
}

// The match is exact and case-sensitive; "Always" gives nullopt, which check_color turns into a
// refusal.
std::optional<ColorMode> color_named(std::string_view name) {
    if (name == "auto") return ColorMode::auto_detect;
    if (name == "always") return ColorMode::always;
    if (name == "never") return ColorMode::never;
    return std::nullopt;
}

// Called when timing is on. A setting that is absent leaves that kind's default, so the three can
// be overridden one at a time.
TimeOptions read_time_options(bool error_on_excess) {
    TimeOptions time;
    time.error_on_excess = error_on_excess;
    // Read one after the other, so that the first malformed setting is the one reported.
    time.unit_limits = read_time_threshold(options_parts::unit_time_setting)
                           .value_or(default_unit_limits);
    time.integration_limits = read_time_threshold(options_parts::integration_time_setting)
                                  .value_or(default_integration_limits);
    time.doc_limits =
        read_time_threshold(options_parts::doc_time_setting).value_or(default_doc_limits);
    return time;
}

using Refusal = std::optional<CommandLineError>;

// -Z, which enables the unstable options when the environment allows them.
Refusal check_unstable_switch(const GivenOptions& given, bool& unstable) {
    const std::optional<std::string> z = given.value("Z");
    if (!z) return std::nullopt;
    // The environment is checked before the value, so with the setting absent a wrong value for Z
    // is reported as a disabled feature.
    if (!read_setting(options_parts::unstable_features_setting)) {
        return CommandLineError{
            "the option `Z` is only accepted when unstable features are enabled (set "
            "TARN_UNSTABLE_FEATURES)"};
    }
    if (*z != "unstable-options") return CommandLineError{"Unrecognized option to `Z`"};
    // Reached when both the setting and the value are right; on the other paths unstable keeps the
    // false that interpret gave it.
    unstable = true;
    return std::nullopt;
}

// The unstable options, and the settings that only they make readable.
Refusal check_unstable_options(const GivenOptions& given, bool unstable, RunOptions& options) {
    constexpr std::array<options_parts::OptionKey, 5> gated_flags = {
        "force-run-in-process", "exclude-should-panic", "fail-fast", "report-time",
        "ensure-time"};
    for (const options_parts::OptionKey flag : gated_flags) {
        // The first gated flag in array order is the one named, not the first on the command line.
        if (!unstable && given.has(flag)) {
            return gate_error("the flag --" + std::string(flag.name()));
        }
    }
    // Without unstable, the loop has already refused these flags, so they can be copied here with
    // no further test.
    options.force_run_in_process = given.has("force-run-in-process");
    options.exclude_expected_failures = given.has("exclude-should-panic");
    options.fail_fast = given.has("fail-fast");
    // Either flag turns timing on, and --ensure-time also sets error_on_excess. Without them the
    // threshold settings stay unread, so a malformed one cannot end the run.
    if (unstable && (given.has("report-time") || given.has("ensure-time"))) {
        options.time_options = read_time_options(given.has("ensure-time"));
    }

    if (!unstable && given.has("shuffle")) return gate_error("the flag --shuffle");
    // The && short-circuits, so the shuffle setting is not even read without -Z. Together with -Z,
    // the setting works as the flag does.
    options.shuffle =
        unstable && (given.has("shuffle") ||
                     options_parts::read_switch_setting(options_parts::shuffle_setting));

    const std::optional<std::string> seed = given.value("shuffle-seed");
    // Without -Z a seed on the command line is refused, while the seed setting is just left
    // unread.
    if (!unstable) {
        if (seed) return gate_error("the option --shuffle-seed");
        return std::nullopt;
    }
    // The seed on the command line wins: the setting is read when the option is absent, so a
    // malformed setting does no harm beside a given seed.
    if (!seed) {
        options.shuffle_seed = options_parts::read_shuffle_seed_setting();
        return std::nullopt;
    }
    const ParsedNumber number = parse_number(*seed);
    if (!number.ok()) {
        return CommandLineError{"argument for --shuffle-seed must be a number (error: " +
                                std::string(number.error) + ")"};
    }
    options.shuffle_seed = number.value;
    return std::nullopt;
}

// The two ignored modes exclude each other.
Refusal check_ignored_mode(const GivenOptions& given, RunOptions& options) {
    if (given.has("include-ignored") && given.has("ignored")) {
        return CommandLineError{
            "the options --include-ignored and --ignored are mutually exclusive"};
    }
    // At most one of these applies after the check above; with neither, the mode keeps its
    // default, no.
    if (given.has("include-ignored")) options.ignored_mode = IgnoredMode::yes;
    if (given.has("ignored")) options.ignored_mode = IgnoredMode::only;
    return std::nullopt;
}

// A thread count is a positive number.
Refusal check_test_threads(const GivenOptions& given, RunOptions& options) {
    const std::optional<std::string> threads = given.value("test-threads");
    if (!threads) return std::nullopt;
    const ParsedNumber number = parse_number(*threads);
    if (!number.ok()) {
        return CommandLineError{"argument for --test-threads must be a number > 0 (error: " +
                                std::string(number.error) + ")"};
    }
    // Zero is refused apart from the parse errors, which keeps test_threads positive when present.
    if (number.value == 0) return CommandLineError{"argument for --test-threads must not be 0"};
    options.test_threads = number.value;
    return std::nullopt;
}

// The colour mode is one of three words.
Refusal check_color(const GivenOptions& given, RunOptions& options) {
    const std::optional<std::string> color = given.value("color");
    if (!color) return std::nullopt;
    const std::optional<ColorMode> mode = color_named(*color);
    if (!mode) {
        return CommandLineError{"argument for --color must be auto, always, or never (was " +
                                options_parts::shown_in_message(*color) + ")"};
    }
    options.color = *mode;
    return std::nullopt;
}

// The format: a given --format always wins over -q; json and junit are unstable.
Refusal check_format(const GivenOptions& given, bool unstable, RunOptions& options) {
    // -q sets the starting point and a given --format overwrites it, so "-q --format pretty" ends
    // as pretty in either order.
    options.format = given.has("quiet") ? ReportFormat::terse : ReportFormat::pretty;
    const std::optional<std::string> format = given.value("format");
    if (!format) return std::nullopt;
    if (*format == "pretty") {
        options.format = ReportFormat::pretty;
    } else if (*format == "terse") {
        options.format = ReportFormat::terse;
    } else if (*format == "json" || *format == "junit") {
        if (!unstable) return gate_error("the \"" + *format + "\" format");
        options.format = *format == "json" ? ReportFormat::json : ReportFormat::junit;
    } else {
        return CommandLineError{"argument for --format must be pretty, terse, json or junit (was " +
                                options_parts::shown_in_message(*format) + ")"};
    }
    return std::nullopt;
}

// The options that no check refuses.
void fill_unchecked(const GivenOptions& given, RunOptions& options) {
    options.list = given.has("list");
    options.filters = given.free_arguments();
    options.exact = given.has("exact");
    options.skip = given.values("skip");
    options.run_benchmarks = given.has("bench");
    // --bench alone runs benchmarks without tests, --bench with --test runs both, and with neither
    // or --test alone the tests run without benchmarks.
    options.execute_tests = !given.has("bench") || given.has("test");
    options.show_output = given.has("show-output");
    // Either spelling or the setting is enough, and no option here turns capture back on.
    options.no_capture = given.has("no-capture") || given.has("nocapture") ||
                         options_parts::read_switch_setting(options_parts::no_capture_setting);
    options.log_file = given.value("logfile");
    options.list_kinds = options_parts::read_switch_setting(options_parts::list_kinds_setting);
    options.test_timeout = options_parts::read_test_timeout_setting();
}

// What a build tool's test protocol asks for. A listing is never sharded and writes no document,
// so it reads only the filter.
void read_test_protocol(RunOptions& options) {
    options.bridge_filter = read_setting(options_parts::bridge_filter_setting);
    // options.list must be filled by now, which is why interpret calls fill_unchecked first.
    if (options.list) return;
    options.shard = options_parts::read_shard_settings();
    options.shard_status_file = read_setting(options_parts::shard_status_setting);
    options.xml_output_file = read_setting(options_parts::xml_output_setting);
}

// The checks after the help, in their fixed order; the first that fails is the answer.
CommandLineOutcome interpret(const GivenOptions& given) {
    RunOptions options;
    bool unstable = false;
    // This check goes first because later ones take the value of unstable that it settles.
    Refusal refusal = check_unstable_switch(given, unstable);
    // Each step runs while there is no refusal, so with "--test-threads 0 --color blue" the thread
    // count is reported and the colour is not examined.
    if (!refusal) refusal = check_unstable_options(given, unstable, options);
    if (!refusal) refusal = check_ignored_mode(given, options);
    if (!refusal) refusal = check_test_threads(given, options);
    if (!refusal) refusal = check_color(given, options);
    if (!refusal) refusal = check_format(given, unstable, options);
    if (refusal) return *refusal;
    fill_unchecked(given, options);
    read_test_protocol(options);
    // Kept until the checks are over, so a refused command line gives its error without this
    // warning.
    if (options.log_file) warn_about_log_file();
    return options;
}

}  // namespace

CommandLineOutcome parse_command_line(const std::vector<std::string>& arguments) {
    // This comes before reading because the reader splits short groups by lead byte and relies on
    // well-formed UTF-8.
    if (std::optional<CommandLineError> refusal = refuse_ill_formed(arguments)) return *refusal;
    auto reading = options_parts::read_arguments(arguments);
    if (auto* error = std::get_if<CommandLineError>(&reading)) return *error;
    // given refers into reading, which must live as long as it is used.
    const GivenOptions& given = std::get<GivenOptions>(reading);
    // Tested before the help, so "--help --help" is refused as repeated.
    if (const std::optional<std::string_view> repeated = given.first_repeated()) {
        return CommandLineError{"Option '" + std::string(*repeated) + "' given more than once"};
    }
    // The help skips interpret: "--help --test-threads 0" shows it, but an unknown option or a
    // missing value has been refused by then.
    if (given.has("help")) {
        write_help(arguments.empty() ? std::string("...") : arguments.front());
        return HelpShown{};
    }
    return interpret(given);
}

}  // namespace tarn
