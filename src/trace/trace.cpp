#include "trace/trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "trace/reader_process.hpp"

namespace tarn::trace {

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

namespace {

// What the dynamic symbol table says about an address: cheap, no reader needed.
struct DynamicSymbol {
    std::string function;
    std::string module;
};

DynamicSymbol dynamic_symbol_of(const void* address) {
    Dl_info info{};
    DynamicSymbol symbol;
    if (::dladdr(address, &info) != 0) {
        if (info.dli_sname != nullptr) symbol.function = demangled(info.dli_sname);
        if (info.dli_fname != nullptr) symbol.module = info.dli_fname;
    }
    return symbol;
}

// A null return address (a frame the walk could not name) has no call site before it.
const void* call_site_of(const void* return_address) {
    if (return_address == nullptr) return nullptr;
    return static_cast<const char*>(return_address) - 1;
}

// What the reader said about each address traces have shown: the same addresses come back in
// trace after trace (the runner's frames, a helper that many tests call), and each is asked for
// once, up to a bound on what is kept.
struct LookedUp {
    std::mutex mutex;
    std::map<const void*, std::vector<Frame>> frames;
};
constexpr std::size_t addresses_kept = 4096;

LookedUp& looked_up() {
    static LookedUp known;
    return known;
}

// The frames at each code address, innermost inlined call first: the reader's, named as the
// dynamic symbol table names the outermost where it has a name, or the table's name alone.
std::vector<std::vector<Frame>> frames_at(const std::vector<const void*>& pcs) {
    std::vector<std::vector<Frame>> frames(pcs.size());
    std::vector<std::size_t> unknown;  // positions in `pcs` not looked up before
    LookedUp& known = looked_up();
    {
        const std::lock_guard lock(known.mutex);
        for (std::size_t i = 0; i < pcs.size(); ++i) {
            const auto found = known.frames.find(pcs[i]);
            if (found != known.frames.end()) {
                frames[i] = found->second;
            } else {
                unknown.push_back(i);
            }
        }
    }
    if (unknown.empty()) return frames;
    std::vector<const void*> asked;
    for (const std::size_t i : unknown) asked.push_back(pcs[i]);
    std::optional<std::vector<std::vector<Frame>>> read = read_frames(asked);
    const std::lock_guard lock(known.mutex);
    for (std::size_t n = 0; n < unknown.size(); ++n) {
        const std::size_t i = unknown[n];
        std::vector<Frame> here;
        if (read) here = std::move((*read)[n]);
        const DynamicSymbol symbol = dynamic_symbol_of(pcs[i]);
        if (here.empty()) here.push_back(Frame{pcs[i], {}, std::nullopt, {}});
        // The outermost frame is the symbol's own function; the dynamic table names it the same
        // way as the runner always has, so it wins where it has a name.
        if (!symbol.function.empty()) here.back().function = symbol.function;
        for (Frame& frame : here) frame.module = symbol.module;
        if (read && known.frames.size() < addresses_kept) known.frames.emplace(pcs[i], here);
        frames[i] = std::move(here);
    }
    return frames;
}

void append_number(std::string& text, std::uint64_t value) { text += std::to_string(value); }

}  // namespace

std::vector<Frame> symbolise(std::span<void* const> return_addresses, Innermost innermost) {
    std::vector<const void*> pcs;
    bool exact = innermost == Innermost::faulting_instruction;
    for (void* const address : return_addresses) {
        pcs.push_back(exact ? address : call_site_of(address));
        exact = false;
    }
    std::vector<std::vector<Frame>> at = frames_at(pcs);
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < at.size(); ++i) {
        for (Frame& frame : at[i]) {
            frame.address = return_addresses[i];
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

std::string format_frames(std::span<const Frame> frames) {
    std::string text = "stack backtrace:\n";
    int index = 0;
    for (const Frame& frame : frames) {
        char number[16];
        std::snprintf(number, sizeof number, "%4d: ", index++);
        text += number;
        if (!frame.function.empty()) {
            text += frame.function;
        } else {
            char address[32];
            // Hexadecimal for every address, zero included (where %p would print "(nil)").
            std::snprintf(address, sizeof address, "0x%jx",
                          static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(frame.address)));
            text += "<unknown> at ";
            text += address;
            if (!frame.module.empty()) {
                text += " in ";
                text += frame.module;
            }
        }
        text += '\n';
        if (frame.source) {
            text += "             at ";
            text += frame.source->file;
            text += ':';
            append_number(text, frame.source->line);
            if (frame.source->column != 0) {
                text += ':';
                append_number(text, frame.source->column);
            }
            text += '\n';
        }
    }
    return text;
}

std::string format_stack_trace(std::span<void* const> return_addresses, Innermost innermost) {
    const std::vector<Frame> frames = symbolise(return_addresses, innermost);
    return format_frames(frames);
}

std::optional<SourceLine> source_line_of(const void* code_address) {
    return read_line(code_address);
}

bool debug_info_reader_available() { return reader_process_available(); }

}  // namespace tarn::trace
