// The expected bytes of the expansion table are ncurses' own: every row that we claim to match
// is expanded by tiparm() in the peer and must give exactly those bytes; every row where we
// chose to differ must really differ there.
#include <gtest/gtest.h>

#include "support/approved.hpp"
#include "support/expansion_cases.hpp"
#include "support/ncurses_peer_client.hpp"

namespace tarn {
namespace {

using testing::escaped;
using testing::ExpansionCase;

class ExpansionPeerTest : public ::testing::TestWithParam<ExpansionCase> {
protected:
    static void SetUpTestSuite() {
        ASSERT_STRNE(TARN_NCURSES_PEER, "") << "built without the ncurses peer (libncurses-dev)";
        peer_ = new testing::NcursesPeer(TARN_NCURSES_PEER);
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    static testing::NcursesPeer* peer_;
};

testing::NcursesPeer* ExpansionPeerTest::peer_ = nullptr;

TEST_P(ExpansionPeerTest, AgreesWithTiparm) {
    ASSERT_NE(peer_, nullptr);
    ASSERT_TRUE(peer_->running());
    const ExpansionCase& row = GetParam();
    const auto theirs = peer_->expand(row.capability, row.params);
    if (row.matches_peer) {
        ASSERT_TRUE(theirs.has_value()) << "tiparm gave nothing";
        EXPECT_EQ(escaped(*theirs), escaped(row.expected)) << row.reason;
    } else if (theirs) {
        EXPECT_NE(escaped(*theirs), escaped(row.expected)) << "no longer a difference: "
                                                           << row.reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Language, ExpansionPeerTest,
                         ::testing::ValuesIn(testing::expansion_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn
