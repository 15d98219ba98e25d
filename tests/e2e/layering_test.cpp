// The layering check (tools/check-layering) end to end on small module trees built for each
// case: what it reports, byte for byte, and its exit status. The test `layering` runs the same
// check on the real tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "support/child_process.hpp"

namespace tarn::testing {
namespace {

// Three levels and two modules side by side: base; left and right use base; top uses both.
const std::string layered_table =
    "| module | may use | its job |\n"
    "|---|---|---|\n"
    "| `base` | — | the bottom |\n"
    "| `left` | `base` | one side |\n"
    "| `right` | `base` | the other side |\n"
    "| `top` | `left`, `right` | the top |\n";

// A file of every module that includes what no rule forbids: its own module, the public
// headers, the standard library.
const std::map<std::string, std::string> clean_tree = {
    {"base/base.hpp", "#pragma once\n#include <vector>\n#include \"tarn/test.hpp\"\n"},
    {"left/left.hpp", "#pragma once\n#include \"base/base.hpp\"\n"},
    {"right/right.cpp", "#include \"right/right.hpp\"\n#include \"base/base.hpp\"\n"},
    {"right/right.hpp", "#pragma once\n"},
    {"top/top.cpp", "#include \"left/left.hpp\"\n#include \"right/right.hpp\"\n"},
};

struct LayeringCase {
    std::string name;
    std::string table = layered_table;
    std::map<std::string, std::string> changed_files;  // on top of clean_tree
    std::string links;                                 // empty: no --links
    int exit_status;
    std::string err;
};

std::ostream& operator<<(std::ostream& out, const LayeringCase& c) { return out << c.name; }

// Each case: name, table, files changed on top of clean_tree, links (none when empty), the exit
// status and standard error.
const LayeringCase layering_cases[] = {
    {"clean_tree", layered_table, {}, "", 0, ""},
    {"upward_include", layered_table,
     {{"base/base.hpp", "#pragma once\n\n#include \"left/left.hpp\"\n"}}, "", 1,
     "src/base/base.hpp:3: base includes left/left.hpp from left, a module above it "
     "(base may use: nothing)\n"},
    {"upward_include_two_levels_in_a_nested_source", layered_table,
     {{"left/detail/impl.cpp", "#include <top/top.hpp>\n"}}, "", 1,
     "src/left/detail/impl.cpp:1: left includes top/top.hpp from top, a module above it "
     "(left may use: base)\n"},
    {"include_beside", layered_table,
     {{"left/left.hpp", "#pragma once\n  #  include \"right/right.hpp\"\n"}}, "", 1,
     "src/left/left.hpp:2: left includes right/right.hpp from right, a module beside it "
     "(left may use: base)\n"},
    {"include_two_levels_down", layered_table,
     {{"top/top.hpp", "#pragma once\n#include \"base/base.hpp\"\n"}}, "", 0, ""},
    {"commented_out_include", layered_table,
     {{"base/base.hpp", "#pragma once\n// #include \"top/top.hpp\"\n"}}, "", 0, ""},
    {"every_upward_include_of_the_tree", layered_table,
     {{"base/a.cpp", "#include \"top/top.hpp\"\n#include \"right/right.hpp\"\n"},
      {"right/b.hpp", "#include \"left/left.hpp\"\n"}},
     "", 1,
     "src/base/a.cpp:1: base includes top/top.hpp from top, a module above it "
     "(base may use: nothing)\n"
     "src/base/a.cpp:2: base includes right/right.hpp from right, a module above it "
     "(base may use: nothing)\n"
     "src/right/b.hpp:1: right includes left/left.hpp from left, a module beside it "
     "(right may use: base)\n"},
    {"folder_without_a_row", layered_table, {{"extra/extra.hpp", "#pragma once\n"}}, "", 1,
     "src/extra: a module with no row in src/README.md\n"},
    {"row_without_a_folder", layered_table + "| `ghost` | `base` | nothing yet |\n", {}, "", 1,
     "src/README.md: the row of ghost names no folder\n"},
    {"use_of_a_module_without_a_row", layered_table + "| `extra` | `nowhere` | more |\n",
     {{"extra/extra.hpp", "#pragma once\n"}}, "", 1,
     "src/README.md: extra may use nowhere, which has no row\n"},
    // A cycle would put every module on it above itself.
    {"uses_that_go_round",
     "| `base` | `top` | |\n| `left` | `base` | |\n| `right` | `base` | |\n| `top` | `left` | |\n",
     {}, "", 1, "src/README.md: the modules' uses go round: base -> top -> left -> base\n"},
    {"links_that_keep_to_the_table", layered_table, {},
     "base\nleft base\nright base\ntop left right base\n", 0, ""},
    {"upward_and_sideways_links", layered_table, {},
     "base left\nleft base right\nright base\ntop left right\n", 1,
     "tarn_base links tarn_left, a module above it (base may use: nothing)\n"
     "tarn_left links tarn_right, a module beside it (left may use: base)\n"},
    {"no_table", "# Modules\n\nnone declared\n", {}, "", 1, "src/README.md: no table of modules\n"},
};
void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class LayeringCheck : public ::testing::TestWithParam<LayeringCase> {};

TEST_P(LayeringCheck, ReportsEveryViolation) {
    const LayeringCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path src = std::filesystem::path(dir.path()) / "src";
    write_file(src / "README.md", "# Modules\n\n" + c.table);
    std::map<std::string, std::string> files = clean_tree;
    for (const auto& [name, content] : c.changed_files) files[name] = content;
    for (const auto& [name, content] : files) write_file(src / name, content);

    std::vector<std::string> args;
    if (!c.links.empty()) {
        write_file(dir.file("links.txt"), c.links);
        args = {"--links", dir.file("links.txt")};
    }
    args.push_back(src.string());
    const ChildResult result = run_program(source_path("tools/check-layering"), args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_status, c.exit_status);
}

INSTANTIATE_TEST_SUITE_P(Trees, LayeringCheck, ::testing::ValuesIn(layering_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarn::testing
