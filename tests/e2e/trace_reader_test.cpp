// The DWARF reader is kept out of the test process: when it ends its process with exit(1), as
// libdw does when an allocation fails under a memory limit, the test process lives on, its
// reports fall back to the names it finds itself, and every test is reported as itself.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os/fd.hpp"
#include "support/child_process.hpp"

namespace tarn::testing {
namespace {

TEST(TraceReader, AReaderThatCallsExitEndsNoTestProcess) {
#ifdef TARN_ADDRESS_SANITIZED_BUILD
    GTEST_SKIP() << "under the address sanitizer the reader runs in the test process, whose "
                    "allocator does not survive a fork";
#endif
    for (const bool in_process : {false, true}) {
        SCOPED_TRACE(in_process ? "--force-run-in-process" : "supervised");
        std::vector<std::string> args = {"--test-threads", "1"};
        if (in_process) args.insert(args.end(), {"-Z", "unstable-options", "--force-run-in-process"});
        const ChildResult r = run_program(fixture_executable("reader_exit"), args,
                                          {{"TARN_BACKTRACE", "1"}, {"TARN_UNSTABLE_FEATURES", "1"}});
        EXPECT_EQ(r.exit_status, 101) << r.err;
        EXPECT_NE(r.out.find("test result: FAILED. 1 passed; 2 failed;"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("exit("), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("test process"), std::string::npos) << r.out;
        for (const char* test : {"a_lookup_ends_the_reader", "b_throws_after_the_reader_ended"}) {
            const std::string report = "thread 'tests::" + std::string(test) + "' (";
            const std::size_t at = r.out.find(report);
            ASSERT_NE(at, std::string::npos) << r.out;
            EXPECT_NE(r.out.find("stack backtrace:\n   0: ", at), std::string::npos) << r.out;
        }
        // Without the reader, the trace names what the dynamic symbol table names.
        EXPECT_NE(r.out.find("stack backtrace:\n   0: tests::b_throws_after_the_reader_ended()\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("test tests::c_passes ... ok\n"), std::string::npos) << r.out;
    }
}

// Debug information is read from this machine only: a failure report never asks a debuginfod
// server (DEBUGINFOD_URLS) over the network, which would hold the report up and tell the server
// which builds are being tested. A server here on the loopback sees no connection.
TEST(TraceReader, AsksNoDebuginfodServer) {
#ifdef TARN_ADDRESS_SANITIZED_BUILD
    GTEST_SKIP() << "under the address sanitizer the reader runs in the test process";
#endif
    const Fd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(server.valid());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server.get(), 16), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(server.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (const bool in_process : {false, true}) {
        SCOPED_TRACE(in_process ? "--force-run-in-process" : "supervised");
        std::vector<std::string> args = {"--test-threads", "1"};
        if (in_process) args.insert(args.end(), {"-Z", "unstable-options", "--force-run-in-process"});
        // An escaping exception's report and a whole trace both look up every frame, here in
        // an executable without debug information of its own.
        const ChildResult r = run_program(
            fixture_executable("trivial_table_stripped"), args,
            {{"TRIVIAL_TESTS", "1"}, {"TRIVIAL_HOW", "throw"}, {"TARN_BACKTRACE", "1"},
             {"TARN_UNSTABLE_FEATURES", "1"}, {"DEBUGINFOD_URLS", url}});
        EXPECT_EQ(r.exit_status, 101) << r.err;
        EXPECT_NE(r.out.find("uncaught exception of type `std::runtime_error`: refused"),
                  std::string::npos)
            << r.out;
        pollfd waiting{server.get(), POLLIN, 0};
        EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the run connected to " << url;
    }
}

// Debug information kept in a file of its own, named by the executable's debuglink, is still
// found on this machine, beside the executable or in its .debug folder: the report points where
// the unstripped executable's does. Without the file it falls back to the test's declaration.
TEST(TraceReader, FindsSeparateDebugInformationBesideTheExecutable) {
#ifdef TARN_ADDRESS_SANITIZED_BUILD
    GTEST_SKIP() << "under the address sanitizer the reader runs in the test process";
#endif
    const Env env = {{"TRIVIAL_TESTS", "1"}, {"TRIVIAL_HOW", "throw"}};
    const auto site = [](const std::string& out) {
        const std::size_t at = out.find(") panicked at ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    const std::string original = site(run_program(fixture_executable("trivial_table"), {}, env).out);
    ASSERT_NE(original.find("trivial_table.cpp:"), std::string::npos) << original;
    // The table's tests are declared at 1:1: a report there found no debug information at all.
    if (original.ends_with(".cpp:1:1:")) GTEST_SKIP() << "a build without debug information";
    TempDir dir;
    const std::string program = dir.file("trivial_table");
    const std::string split = "cp '" + fixture_executable("trivial_table") + "' '" + program +
                              "' && cd '" + dir.path() +
                              "' && objcopy --only-keep-debug trivial_table trivial_table.debug" +
                              " && objcopy --strip-debug --add-gnu-debuglink=trivial_table.debug" +
                              " trivial_table";
    ASSERT_EQ(std::system(split.c_str()), 0) << split;
    EXPECT_EQ(site(run_program(program, {}, env).out), original);
    ASSERT_EQ(std::system(("mkdir '" + dir.file(".debug") + "' && mv '" +
                           dir.file("trivial_table.debug") + "' '" + dir.file(".debug") + "/'")
                              .c_str()),
              0);
    EXPECT_EQ(site(run_program(program, {}, env).out), original);
    ASSERT_EQ(std::system(("rm -r '" + dir.file(".debug") + "'").c_str()), 0);
    EXPECT_NE(site(run_program(program, {}, env).out), original);
}

}  // namespace
}  // namespace tarn::testing
