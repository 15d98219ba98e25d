// The short names of the standard capabilities, in the order in which a compiled entry stores
// their values: a value's position is all that names it. Near the end of each list come the
// obsolete termcap capabilities ("OT..."), which compiled entries still hold in place.
// Each list is one constant text of names parted by single spaces, with the names' starts
// worked out at compile time: tables of pointers would be relocated by the loader, page by
// page, at every start of every program that links the runner.
#include <array>
#include <cstddef>
#include <cstdint>

#include "terminal/terminal.hpp"

namespace tarn {
namespace {

// Where each of the `Count` names in `text` starts, and one more: where a name after the last
// would start, so that every name ends one character (its space) before the next one starts.
// A text with another number of names, an empty name or a space at either end does not compile.
template <std::size_t Count, std::size_t Length>
consteval std::array<std::uint16_t, Count + 1> name_starts(const char (&text)[Length]) {
    static_assert(Length < UINT16_MAX, "a name's start must fit its table");
    constexpr std::size_t end = Length - 1;  // the terminating NUL
    if (end == 0 || text[0] == ' ' || text[end - 1] == ' ') throw "a space at an end";
    std::array<std::uint16_t, Count + 1> starts{};
    std::size_t found = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (i != 0 && text[i - 1] != ' ') continue;
        if (text[i] == ' ') throw "an empty name";
        if (found == Count) throw "more names than counted";
        starts[found++] = static_cast<std::uint16_t>(i);
    }
    if (found != Count) throw "fewer names than counted";
    starts[Count] = static_cast<std::uint16_t>(Length);
    return starts;
}

constexpr char boolean_text[] =
    "bw am xsb xhp xenl eo gn hc km hs in da db mir msgr os eslok xt hz ul xon nxon mc5i chts "
    "nrrmc npc ndscr ccc bce hls xhpa crxm daisy xvpa sam cpix lpix OTbs OTns OTnc OTMT OTNL "
    "OTpt OTxr";
constexpr auto boolean_starts = name_starts<44>(boolean_text);

constexpr char number_text[] =
    "cols it lines lm xmc pb vt wsl nlab lh lw ma wnum colors pairs ncv bufsz spinv spinh maddr "
    "mjump mcs mls npins orc orl orhi orvi cps widcs btns bitwin bitype OTug OTdC OTdN OTdB "
    "OTdT OTkn";
constexpr auto number_starts = name_starts<39>(number_text);

constexpr char string_text[] =
    "cbt bel cr csr tbc clear el ed hpa cmdch cup cud1 home civis cub1 mrcup cnorm cuf1 ll cuu1 "
    "cvvis dch1 dl1 dsl hd smacs blink bold smcup smdc dim smir invis prot rev smso smul ech "
    "rmacs sgr0 rmcup rmdc rmir rmso rmul flash ff fsl is1 is2 is3 if ich1 il1 ip kbs ktbc kclr "
    "kctab kdch1 kdl1 kcud1 krmir kel ked kf0 kf1 kf10 kf2 kf3 kf4 kf5 kf6 kf7 kf8 kf9 khome "
    "kich1 kil1 kcub1 kll knp kpp kcuf1 kind kri khts kcuu1 rmkx smkx lf0 lf1 lf10 lf2 lf3 lf4 "
    "lf5 lf6 lf7 lf8 lf9 rmm smm nel pad dch dl cud ich indn il cub cuf rin cuu pfkey pfloc pfx "
    "mc0 mc4 mc5 rep rs1 rs2 rs3 rf rc vpa sc ind ri sgr hts wind ht tsl uc hu iprog ka1 ka3 "
    "kb2 kc1 kc3 mc5p rmp acsc pln kcbt smxon rmxon smam rmam xonc xoffc enacs smln rmln kbeg "
    "kcan kclo kcmd kcpy kcrt kend kent kext kfnd khlp kmrk kmsg kmov knxt kopn kopt kprv kprt "
    "krdo kref krfr krpl krst kres ksav kspd kund kBEG kCAN kCMD kCPY kCRT kDC kDL kslt kEND "
    "kEOL kEXT kFND kHLP kHOM kIC kLFT kMSG kMOV kNXT kOPT kPRV kPRT kRDO kRPL kRIT kRES kSAV "
    "kSPD kUND rfi kf11 kf12 kf13 kf14 kf15 kf16 kf17 kf18 kf19 kf20 kf21 kf22 kf23 kf24 kf25 "
    "kf26 kf27 kf28 kf29 kf30 kf31 kf32 kf33 kf34 kf35 kf36 kf37 kf38 kf39 kf40 kf41 kf42 kf43 "
    "kf44 kf45 kf46 kf47 kf48 kf49 kf50 kf51 kf52 kf53 kf54 kf55 kf56 kf57 kf58 kf59 kf60 kf61 "
    "kf62 kf63 el1 mgc smgl smgr fln sclk dclk rmclk cwin wingo hup dial qdial tone pulse hook "
    "pause wait u0 u1 u2 u3 u4 u5 u6 u7 u8 u9 op oc initc initp scp setf setb cpi lpi chr cvr "
    "defc swidm sdrfq sitm slm smicm snlq snrmq sshm ssubm ssupm sum rwidm ritm rlm rmicm rshm "
    "rsubm rsupm rum mhpa mcud1 mcub1 mcuf1 mvpa mcuu1 porder mcud mcub mcuf mcuu scs smgb "
    "smgbp smglp smgrp smgt smgtp sbim scsd rbim rcsd subcs supcs docr zerom csnm kmous minfo "
    "reqmp getm setaf setab pfxl devt csin s0ds s1ds s2ds s3ds smglr smgtb birep binel bicr "
    "colornm defbi endbi setcolor slines dispc smpch rmpch smsc rmsc pctrm scesc scesa ehhlm "
    "elhlm elohlm erhlm ethlm evhlm sgr1 slength OTi2 OTrs OTnl OTbc OTko OTma OTG2 OTG3 OTG1 "
    "OTG4 OTGR OTGL OTGU OTGD OTGH OTGV OTGC meml memu box1";
constexpr auto string_starts = name_starts<414>(string_text);

}  // namespace

std::string_view CapabilityNames::operator[](std::size_t index) const {
    const std::size_t start = starts_[index];
    return {text_ + start, std::size_t{starts_[index + 1]} - start - 1};
}

CapabilityNames standard_boolean_names() {
    return {boolean_text, boolean_starts.data(), boolean_starts.size() - 1};
}
CapabilityNames standard_number_names() {
    return {number_text, number_starts.data(), number_starts.size() - 1};
}
CapabilityNames standard_string_names() {
    return {string_text, string_starts.data(), string_starts.size() - 1};
}

}  // namespace tarn
