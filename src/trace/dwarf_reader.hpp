// The DWARF reader behind traces: elfutils' libdw, reached through dlopen, over the modules of
// the process that makes it. Internal to the trace module; only the reader process uses it.
#pragma once

#include <dwarf.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/trace.hpp"

namespace tarn::trace::dwarf {

// The part of libdw the traces use, reached through dlopen so that an executable neither links
// the library nor pays for loading it until a trace is printed. The declarations in the library's
// headers give the types; the addresses come from the loaded library.
struct DwApi {
    decltype(&dwfl_begin) begin;
    decltype(&dwfl_end) end;
    decltype(&dwfl_report_begin) report_begin;
    decltype(&dwfl_report_end) report_end;
    decltype(&dwfl_linux_proc_report) proc_report;
    decltype(&dwfl_linux_proc_find_elf) proc_find_elf;
    decltype(&dwfl_standard_find_debuginfo) standard_find_debuginfo;
    decltype(&dwfl_build_id_find_debuginfo) build_id_find_debuginfo;
    decltype(&dwfl_addrmodule) addrmodule;
    decltype(&dwfl_module_addrname) module_addrname;
    decltype(&dwfl_module_addrdie) module_addrdie;
    decltype(&dwfl_module_nextcu) module_nextcu;
    decltype(&dwarf_haspc) haspc;
    decltype(&dwarf_ranges) ranges;
    decltype(&dwarf_dieoffset) dieoffset;
    decltype(&dwarf_getsrc_die) getsrc_die;
    decltype(&dwarf_lineno) lineno;
    decltype(&dwarf_linecol) linecol;
    decltype(&dwarf_linesrc) linesrc;
    decltype(&dwarf_child) child;
    decltype(&dwarf_siblingof) siblingof;
    decltype(&dwarf_tag) tag;
    decltype(&dwarf_attr) attr;
    decltype(&dwarf_attr_integrate) attr_integrate;
    decltype(&dwarf_formstring) formstring;
    decltype(&dwarf_formudata) formudata;
    decltype(&dwarf_getsrcfiles) getsrcfiles;
    decltype(&dwarf_filesrc) filesrc;
};

template <class F>
inline bool resolve(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(library, name));
    return slot != nullptr;
}

inline std::optional<DwApi> load_dw_api(const char* library_name) {
    // The library stays loaded for the rest of the process: frames may be printed until the end.
    void* library = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    DwApi api{};
    const bool complete =
        resolve(library, "dwfl_begin", api.begin) && resolve(library, "dwfl_end", api.end) &&
        resolve(library, "dwfl_report_begin", api.report_begin) &&
        resolve(library, "dwfl_report_end", api.report_end) &&
        resolve(library, "dwfl_linux_proc_report", api.proc_report) &&
        resolve(library, "dwfl_linux_proc_find_elf", api.proc_find_elf) &&
        resolve(library, "dwfl_standard_find_debuginfo", api.standard_find_debuginfo) &&
        resolve(library, "dwfl_build_id_find_debuginfo", api.build_id_find_debuginfo) &&
        resolve(library, "dwfl_addrmodule", api.addrmodule) &&
        resolve(library, "dwfl_module_addrname", api.module_addrname) &&
        resolve(library, "dwfl_module_addrdie", api.module_addrdie) &&
        resolve(library, "dwfl_module_nextcu", api.module_nextcu) &&
        resolve(library, "dwarf_haspc", api.haspc) &&
        resolve(library, "dwarf_ranges", api.ranges) &&
        resolve(library, "dwarf_dieoffset", api.dieoffset) &&
        resolve(library, "dwarf_getsrc_die", api.getsrc_die) &&
        resolve(library, "dwarf_lineno", api.lineno) &&
        resolve(library, "dwarf_linecol", api.linecol) &&
        resolve(library, "dwarf_linesrc", api.linesrc) &&
        resolve(library, "dwarf_child", api.child) &&
        resolve(library, "dwarf_siblingof", api.siblingof) &&
        resolve(library, "dwarf_tag", api.tag) && resolve(library, "dwarf_attr", api.attr) &&
        resolve(library, "dwarf_attr_integrate", api.attr_integrate) &&
        resolve(library, "dwarf_formstring", api.formstring) &&
        resolve(library, "dwarf_formudata", api.formudata) &&
        resolve(library, "dwarf_getsrcfiles", api.getsrcfiles) &&
        resolve(library, "dwarf_filesrc", api.filesrc);
    if (!complete) return std::nullopt;
    return api;
}

// The library's functions that the search for separate debug information calls back into: set
// once, by the process's one reader, before its session begins.
inline const DwApi*& debuginfo_search_api() {
    static const DwApi* api = nullptr;
    return api;
}

// Whether the standard search can find `name`'s separate debug information on this machine, in
// the places it looks by name: beside the file, in its .debug folder, and under /usr/lib/debug.
inline bool debug_file_named_here(const std::string& folder, const std::string& name) {
    for (const std::string& candidate :
         {folder + "/" + name, folder + "/.debug/" + name, "/usr/lib/debug" + folder + "/" + name}) {
        if (::access(candidate.c_str(), R_OK) == 0) return true;
    }
    return false;
}

// Separate debug information, from this machine only: by build ID under /usr/lib/debug, else
// by name (the module's debuglink, or its file name with ".debug"), where a file of that name
// exists. Without one, the standard search would go on to load the debuginfod client (about
// 6 ms, once per process) and ask its servers; a report waits for neither.
inline int find_local_debuginfo(Dwfl_Module* module, void** userdata, const char* module_name,
                                Dwarf_Addr base, const char* file_name, const char* debuglink_file,
                                GElf_Word debuglink_crc, char** debuginfo_file_name) {
    const DwApi& api = *debuginfo_search_api();
    const int found = api.build_id_find_debuginfo(module, userdata, module_name, base, file_name,
                                                  debuglink_file, debuglink_crc,
                                                  debuginfo_file_name);
    if (found >= 0 || file_name == nullptr) return found;
    const std::string path(file_name);
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = debuglink_file != nullptr ? std::string(debuglink_file)
                                                       : path.substr(slash + 1) + ".debug";
    if (!debug_file_named_here(folder, name)) return -1;
    return api.standard_find_debuginfo(module, userdata, module_name, base, file_name,
                                       debuglink_file, debuglink_crc, debuginfo_file_name);
}

// A session over this process's modules: the executable and every library mapped when it was
// made (a fork keeps the mappings, so a process reads the addresses of its parent and of its
// forked children the same way).
class DwarfReader {
public:
    static std::unique_ptr<DwarfReader> open(const DwApi& api) {
        auto reader = std::unique_ptr<DwarfReader>(new DwarfReader(api));
        if (reader->session_ == nullptr || !reader->report_modules()) return nullptr;
        return reader;
    }

    ~DwarfReader() {
        if (session_ != nullptr) api_.end(session_);
    }
    DwarfReader(const DwarfReader&) = delete;
    DwarfReader& operator=(const DwarfReader&) = delete;

    // The frames at `pc`, innermost inlined call first, then the function that holds them.
    std::vector<Frame> frames_at(const void* pc) { return look_up(pc); }

    std::optional<SourceLine> line_at(const void* pc) {
        Dwfl_Module* module = module_of(pc);
        if (module == nullptr) return std::nullopt;
        const auto address = reinterpret_cast<Dwarf_Addr>(pc);
        Dwarf_Addr bias = 0;
        Dwarf_Die* unit = unit_of(module, address, bias);
        return line_table_entry(unit, address - bias);
    }

private:
    std::vector<Frame> look_up(const void* pc) {
        Dwfl_Module* module = module_of(pc);
        if (module == nullptr) return {};
        const auto address = reinterpret_cast<Dwarf_Addr>(pc);
        std::vector<Frame> frames;
        Dwarf_Addr bias = 0;
        Dwarf_Die* unit = unit_of(module, address, bias);
        std::optional<SourceLine> place = line_table_entry(unit, address - bias);

        std::vector<Dwarf_Die> scopes;
        if (unit != nullptr) {
            if (std::optional<Dwarf_Die> function = function_at(*unit, address - bias)) {
                scopes.push_back(*function);
                functions_at(*function, address - bias, scopes);
            }
        }
        for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
            const int tag = api_.tag(&*scope);
            if (tag == DW_TAG_inlined_subroutine) {
                frames.push_back(Frame{pc, name_of(&*scope), place, {}});
                place = call_site(unit, &*scope);
            } else if (tag == DW_TAG_subprogram) {
                frames.push_back(Frame{pc, symbol_name(module, address), place, {}});
                if (frames.back().function.empty()) frames.back().function = name_of(&*scope);
                return frames;
            }
        }
        frames.push_back(Frame{pc, symbol_name(module, address), place, {}});
        return frames;
    }

    explicit DwarfReader(const DwApi& api) : api_(api) {
        callbacks_.find_elf = api_.proc_find_elf;
        debuginfo_search_api() = &api_;
        callbacks_.find_debuginfo = &find_local_debuginfo;
        callbacks_.debuginfo_path = &debuginfo_path_;
        session_ = api_.begin(&callbacks_);
    }

    bool report_modules() {
        api_.report_begin(session_);
        const int failed = api_.proc_report(session_, ::getpid());
        return api_.report_end(session_, nullptr, nullptr) == 0 && failed == 0;
    }

    // A library loaded after the session was made is found by reading the mappings again.
    Dwfl_Module* module_of(const void* pc) {
        const auto address = reinterpret_cast<Dwarf_Addr>(pc);
        Dwfl_Module* module = api_.addrmodule(session_, address);
        if (module == nullptr && report_modules()) module = api_.addrmodule(session_, address);
        return module;
    }

    // The function (a subprogram with code) whose ranges hold `address`, from the unit's index
    // of functions, made on the unit's first lookup: a lookup then searches that index and one
    // function's own entries, not every entry of the unit.
    std::optional<Dwarf_Die> function_at(Dwarf_Die unit, Dwarf_Addr address) {
        auto [entry, fresh] = function_indexes_.try_emplace(api_.dieoffset(&unit));
        std::vector<FunctionRange>& index = entry->second;
        if (fresh) {
            index_functions(unit, index);
            std::sort(index.begin(), index.end(),
                      [](const FunctionRange& a, const FunctionRange& b) { return a.low < b.low; });
        }
        auto after = std::upper_bound(
            index.begin(), index.end(), address,
            [](Dwarf_Addr value, const FunctionRange& range) { return value < range.low; });
        // Ranges do not overlap, except a function's around code of a nested one: the innermost
        // starts last.
        while (after != index.begin()) {
            --after;
            if (address < after->high) return after->function;
        }
        return std::nullopt;
    }

    struct FunctionRange {
        Dwarf_Addr low;
        Dwarf_Addr high;
        Dwarf_Die function;
    };

    // Every subprogram with code below `parent`, entering namespaces and classes (clang nests
    // function definitions in them), with each of its address ranges.
    void index_functions(Dwarf_Die parent, std::vector<FunctionRange>& index) {
        Dwarf_Die child;
        if (api_.child(&parent, &child) != 0) return;
        do {
            switch (api_.tag(&child)) {
                case DW_TAG_namespace:
                case DW_TAG_class_type:
                case DW_TAG_structure_type:
                case DW_TAG_union_type:
                    index_functions(child, index);
                    break;
                case DW_TAG_subprogram: {
                    Dwarf_Addr base = 0;
                    Dwarf_Addr low = 0;
                    Dwarf_Addr high = 0;
                    for (ptrdiff_t at = api_.ranges(&child, 0, &base, &low, &high); at > 0;
                         at = api_.ranges(&child, at, &base, &low, &high)) {
                        index.push_back(FunctionRange{low, high, child});
                    }
                    break;
                }
                default:
                    break;
            }
        } while (api_.siblingof(&child, &child) == 0);
    }

    // The inlined calls around `address` below `parent` (a function or a code scope in one),
    // outermost first: each code scope is entered when it holds the address. The functions
    // themselves, wherever a compiler nests their definitions, are found through the index.
    void functions_at(Dwarf_Die parent, Dwarf_Addr address, std::vector<Dwarf_Die>& chain) {
        Dwarf_Die child;
        if (api_.child(&parent, &child) != 0) return;
        do {
            const int tag = api_.tag(&child);
            if ((tag == DW_TAG_inlined_subroutine || tag == DW_TAG_lexical_block) &&
                api_.haspc(&child, address) > 0) {
                if (tag == DW_TAG_inlined_subroutine) chain.push_back(child);
                functions_at(child, address, chain);
                return;
            }
        } while (api_.siblingof(&child, &child) == 0);
    }

    // The compile unit holding `address`. The address table (.debug_aranges) finds it at once;
    // clang leaves its units out of that table unless asked, and for an address of such a unit
    // the table answers with a neighbour, so its answer is checked against the unit's ranges,
    // and without one the units' own ranges are searched.
    Dwarf_Die* unit_of(Dwfl_Module* module, Dwarf_Addr address, Dwarf_Addr& bias) {
        if (Dwarf_Die* unit = api_.module_addrdie(module, address, &bias)) {
            if (api_.haspc(unit, address - bias) > 0) return unit;
        }
        for (Dwarf_Die* unit = api_.module_nextcu(module, nullptr, &bias); unit != nullptr;
             unit = api_.module_nextcu(module, unit, &bias)) {
            if (api_.haspc(unit, address - bias) > 0) return unit;
        }
        return nullptr;
    }

    // The line table's row for `address`, relative to the module's bias.
    std::optional<SourceLine> line_table_entry(Dwarf_Die* unit, Dwarf_Addr address) {
        if (unit == nullptr) return std::nullopt;
        Dwarf_Line* line = api_.getsrc_die(unit, address);
        if (line == nullptr) return std::nullopt;
        int number = 0;
        int column = 0;
        const char* file = api_.linesrc(line, nullptr, nullptr);
        if (file == nullptr || api_.lineno(line, &number) != 0 || number <= 0) return std::nullopt;
        if (api_.linecol(line, &column) != 0) column = 0;
        return SourceLine{recorded_path(unit, file), static_cast<std::uint32_t>(number),
                          static_cast<std::uint32_t>(column < 0 ? 0 : column)};
    }

    std::optional<SourceLine> call_site(Dwarf_Die* unit, Dwarf_Die* inlined) {
        Dwarf_Attribute attribute;
        Dwarf_Word file_index = 0;
        Dwarf_Word line = 0;
        Dwarf_Word column = 0;
        if (api_.formudata(api_.attr(inlined, DW_AT_call_file, &attribute), &file_index) != 0 ||
            api_.formudata(api_.attr(inlined, DW_AT_call_line, &attribute), &line) != 0) {
            return std::nullopt;
        }
        if (api_.formudata(api_.attr(inlined, DW_AT_call_column, &attribute), &column) != 0) {
            column = 0;
        }
        Dwarf_Files* files = nullptr;
        std::size_t file_count = 0;
        if (api_.getsrcfiles(unit, &files, &file_count) != 0 || file_index >= file_count) {
            return std::nullopt;
        }
        const char* file = api_.filesrc(files, file_index, nullptr, nullptr);
        if (file == nullptr) return std::nullopt;
        return SourceLine{recorded_path(unit, file), static_cast<std::uint32_t>(line),
                          static_cast<std::uint32_t>(column)};
    }

    // The path of a source file as the compiler was given it, the form __FILE__ has in the
    // same unit. The reader joins a relative file name with the unit's compilation directory;
    // when the unit's own file was given relative (or a prefix map made the directory relative,
    // naming no real place), the directory is taken off again, so that a throw's place and an
    // assertion's in one file read alike.
    std::string recorded_path(Dwarf_Die* unit, const char* path) {
        Dwarf_Attribute attribute;
        const char* directory = api_.formstring(api_.attr(unit, DW_AT_comp_dir, &attribute));
        const char* unit_file = api_.formstring(api_.attr(unit, DW_AT_name, &attribute));
        const std::string_view joined(path);
        if (directory == nullptr || directory[0] == '\0') return std::string(joined);
        const bool given_relative = directory[0] != '/' || (unit_file != nullptr && unit_file[0] != '/');
        if (!given_relative) return std::string(joined);
        const std::string prefix = std::string(directory) + '/';
        if (joined.size() > prefix.size() && joined.substr(0, prefix.size()) == prefix) {
            return std::string(joined.substr(prefix.size()));
        }
        return std::string(joined);
    }

    // The full symbol table's name, which covers functions the dynamic table leaves out.
    std::string symbol_name(Dwfl_Module* module, Dwarf_Addr address) {
        const char* name = api_.module_addrname(module, address);
        return name == nullptr ? std::string() : demangled(name);
    }

    std::string name_of(Dwarf_Die* function) {
        Dwarf_Attribute attribute;
        const char* name =
            api_.formstring(api_.attr_integrate(function, DW_AT_linkage_name, &attribute));
        if (name != nullptr) return demangled(name);
        name = api_.formstring(api_.attr_integrate(function, DW_AT_name, &attribute));
        return name == nullptr ? std::string() : std::string(name);
    }

    DwApi api_;
    std::map<Dwarf_Off, std::vector<FunctionRange>> function_indexes_;  // by unit
    Dwfl_Callbacks callbacks_{};
    char* debuginfo_path_ = nullptr;
    Dwfl* session_ = nullptr;
};


}  // namespace tarn::trace::dwarf
