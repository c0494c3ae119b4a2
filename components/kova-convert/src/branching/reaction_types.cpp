// The 84 reaction types of the library and the MT ranges each covers, level
// families included (MT 875-891 with (n,2n), 600-849 with the charged-particle
// reactions).  Where ranges meet, an MT maps to the first type listing it; MT 4
// maps to "(n,n')" so its isomeric products are followed.
#include "kova_convert/branching/reaction_types.hpp"

namespace kova_convert::branching {

namespace {

// MT ranges of each reaction type (first, last).  MT 875-891 are the (n,2n)
// levels, MT 600-849 the levels of the (n,p), (n,d), (n,t), (n,3He) and
// (n,a) reactions.
constexpr std::pair<std::int32_t, std::int32_t> R0[] = {{11, 11}};
// The (n,2n) row owns 18 MTs, 16 itself and the 17 values 875 through 891, since both ends of a
// pair are included; mt_to_type therefore sends MT 880 to "(n,2n)".
constexpr std::pair<std::int32_t, std::int32_t> R1[] = {{16, 16}, {875, 891}};
// A pair with equal ends makes the range loop in mt_to_type visit exactly one MT, so {17, 17}
// yields only MT 17 for "(n,3n)".
constexpr std::pair<std::int32_t, std::int32_t> R2[] = {{17, 17}};
constexpr std::pair<std::int32_t, std::int32_t> R3[] = {{22, 22}};
constexpr std::pair<std::int32_t, std::int32_t> R4[] = {{23, 23}};
constexpr std::pair<std::int32_t, std::int32_t> R5[] = {{24, 24}};
constexpr std::pair<std::int32_t, std::int32_t> R6[] = {{25, 25}};
constexpr std::pair<std::int32_t, std::int32_t> R7[] = {{28, 28}};
constexpr std::pair<std::int32_t, std::int32_t> R8[] = {{29, 29}};
constexpr std::pair<std::int32_t, std::int32_t> R9[] = {{30, 30}};
constexpr std::pair<std::int32_t, std::int32_t> R10[] = {{32, 32}};
constexpr std::pair<std::int32_t, std::int32_t> R11[] = {{33, 33}};
constexpr std::pair<std::int32_t, std::int32_t> R12[] = {{34, 34}};
constexpr std::pair<std::int32_t, std::int32_t> R13[] = {{35, 35}};
constexpr std::pair<std::int32_t, std::int32_t> R14[] = {{36, 36}};
constexpr std::pair<std::int32_t, std::int32_t> R15[] = {{37, 37}};
constexpr std::pair<std::int32_t, std::int32_t> R16[] = {{41, 41}};
constexpr std::pair<std::int32_t, std::int32_t> R17[] = {{42, 42}};
constexpr std::pair<std::int32_t, std::int32_t> R18[] = {{44, 44}};
constexpr std::pair<std::int32_t, std::int32_t> R19[] = {{45, 45}};
// MT 102 is the only MT of "(n,gamma)"; unlike the five rows after it, no level block follows.
constexpr std::pair<std::int32_t, std::int32_t> R20[] = {{102, 102}};
// Rows R21 to R25 each pair one summed MT with a block of 50 level MTs; the blocks 600-649,
// 650-699, 700-749, 750-799 and 800-849 abut without overlap, so MT 649 goes to "(n,p)" and MT 650
// to "(n,d)".
constexpr std::pair<std::int32_t, std::int32_t> R21[] = {{103, 103}, {600, 649}};
constexpr std::pair<std::int32_t, std::int32_t> R22[] = {{104, 104}, {650, 699}};
constexpr std::pair<std::int32_t, std::int32_t> R23[] = {{105, 105}, {700, 749}};
constexpr std::pair<std::int32_t, std::int32_t> R24[] = {{106, 106}, {750, 799}};
constexpr std::pair<std::int32_t, std::int32_t> R25[] = {{107, 107}, {800, 849}};
constexpr std::pair<std::int32_t, std::int32_t> R26[] = {{108, 108}};
constexpr std::pair<std::int32_t, std::int32_t> R27[] = {{109, 109}};
constexpr std::pair<std::int32_t, std::int32_t> R28[] = {{111, 111}};
constexpr std::pair<std::int32_t, std::int32_t> R29[] = {{112, 112}};
constexpr std::pair<std::int32_t, std::int32_t> R30[] = {{113, 113}};
constexpr std::pair<std::int32_t, std::int32_t> R31[] = {{114, 114}};
constexpr std::pair<std::int32_t, std::int32_t> R32[] = {{115, 115}};
constexpr std::pair<std::int32_t, std::int32_t> R33[] = {{116, 116}};
constexpr std::pair<std::int32_t, std::int32_t> R34[] = {{117, 117}};
// From here on every row holds one MT: R35 through R83 cover MT 152 through 200 in turn, 49 rows
// for 49 consecutive values.
constexpr std::pair<std::int32_t, std::int32_t> R35[] = {{152, 152}};
constexpr std::pair<std::int32_t, std::int32_t> R36[] = {{153, 153}};
constexpr std::pair<std::int32_t, std::int32_t> R37[] = {{154, 154}};
constexpr std::pair<std::int32_t, std::int32_t> R38[] = {{155, 155}};
constexpr std::pair<std::int32_t, std::int32_t> R39[] = {{156, 156}};
constexpr std::pair<std::int32_t, std::int32_t> R40[] = {{157, 157}};
constexpr std::pair<std::int32_t, std::int32_t> R41[] = {{158, 158}};
constexpr std::pair<std::int32_t, std::int32_t> R42[] = {{159, 159}};
constexpr std::pair<std::int32_t, std::int32_t> R43[] = {{160, 160}};
constexpr std::pair<std::int32_t, std::int32_t> R44[] = {{161, 161}};
constexpr std::pair<std::int32_t, std::int32_t> R45[] = {{162, 162}};
constexpr std::pair<std::int32_t, std::int32_t> R46[] = {{163, 163}};
constexpr std::pair<std::int32_t, std::int32_t> R47[] = {{164, 164}};
constexpr std::pair<std::int32_t, std::int32_t> R48[] = {{165, 165}};
constexpr std::pair<std::int32_t, std::int32_t> R49[] = {{166, 166}};
constexpr std::pair<std::int32_t, std::int32_t> R50[] = {{167, 167}};
constexpr std::pair<std::int32_t, std::int32_t> R51[] = {{168, 168}};
constexpr std::pair<std::int32_t, std::int32_t> R52[] = {{169, 169}};
constexpr std::pair<std::int32_t, std::int32_t> R53[] = {{170, 170}};
constexpr std::pair<std::int32_t, std::int32_t> R54[] = {{171, 171}};
constexpr std::pair<std::int32_t, std::int32_t> R55[] = {{172, 172}};
constexpr std::pair<std::int32_t, std::int32_t> R56[] = {{173, 173}};
constexpr std::pair<std::int32_t, std::int32_t> R57[] = {{174, 174}};
constexpr std::pair<std::int32_t, std::int32_t> R58[] = {{175, 175}};
constexpr std::pair<std::int32_t, std::int32_t> R59[] = {{176, 176}};
constexpr std::pair<std::int32_t, std::int32_t> R60[] = {{177, 177}};
constexpr std::pair<std::int32_t, std::int32_t> R61[] = {{178, 178}};
constexpr std::pair<std::int32_t, std::int32_t> R62[] = {{179, 179}};
constexpr std::pair<std::int32_t, std::int32_t> R63[] = {{180, 180}};
constexpr std::pair<std::int32_t, std::int32_t> R64[] = {{181, 181}};
constexpr std::pair<std::int32_t, std::int32_t> R65[] = {{182, 182}};
constexpr std::pair<std::int32_t, std::int32_t> R66[] = {{183, 183}};
constexpr std::pair<std::int32_t, std::int32_t> R67[] = {{184, 184}};
constexpr std::pair<std::int32_t, std::int32_t> R68[] = {{185, 185}};
constexpr std::pair<std::int32_t, std::int32_t> R69[] = {{186, 186}};
constexpr std::pair<std::int32_t, std::int32_t> R70[] = {{187, 187}};
constexpr std::pair<std::int32_t, std::int32_t> R71[] = {{188, 188}};
constexpr std::pair<std::int32_t, std::int32_t> R72[] = {{189, 189}};
constexpr std::pair<std::int32_t, std::int32_t> R73[] = {{190, 190}};
constexpr std::pair<std::int32_t, std::int32_t> R74[] = {{191, 191}};
constexpr std::pair<std::int32_t, std::int32_t> R75[] = {{192, 192}};
constexpr std::pair<std::int32_t, std::int32_t> R76[] = {{193, 193}};
constexpr std::pair<std::int32_t, std::int32_t> R77[] = {{194, 194}};
constexpr std::pair<std::int32_t, std::int32_t> R78[] = {{195, 195}};
constexpr std::pair<std::int32_t, std::int32_t> R79[] = {{196, 196}};
constexpr std::pair<std::int32_t, std::int32_t> R80[] = {{197, 197}};
constexpr std::pair<std::int32_t, std::int32_t> R81[] = {{198, 198}};
constexpr std::pair<std::int32_t, std::int32_t> R82[] = {{199, 199}};
constexpr std::pair<std::int32_t, std::int32_t> R83[] = {{200, 200}};

// Row i pairs its name with array Ri. The row order matters twice: reaction_type_names returns
// names in this order, and mt_to_type keeps the first row that lists an MT, so moving a row can
// change both the default reaction list and which type an overlapping MT resolves to.
constexpr ReactionTypeRow ROWS[] = {
    {"(n,2nd)", R0},
    {"(n,2n)", R1},
    {"(n,3n)", R2},
    {"(n,na)", R3},
    {"(n,n3a)", R4},
    {"(n,2na)", R5},
    {"(n,3na)", R6},
    {"(n,np)", R7},
    {"(n,n2a)", R8},
    {"(n,2n2a)", R9},
    {"(n,nd)", R10},
    {"(n,nt)", R11},
    {"(n,n3He)", R12},
    {"(n,nd2a)", R13},
    {"(n,nt2a)", R14},
    {"(n,4n)", R15},
    {"(n,2np)", R16},
    {"(n,3np)", R17},
    {"(n,n2p)", R18},
    {"(n,npa)", R19},
    {"(n,gamma)", R20},
    {"(n,p)", R21},
    {"(n,d)", R22},
    {"(n,t)", R23},
    {"(n,3He)", R24},
    {"(n,a)", R25},
    {"(n,2a)", R26},
    {"(n,3a)", R27},
    {"(n,2p)", R28},
    {"(n,pa)", R29},
    {"(n,t2a)", R30},
    {"(n,d2a)", R31},
    {"(n,pd)", R32},
    {"(n,pt)", R33},
    {"(n,da)", R34},
    {"(n,5n)", R35},
    {"(n,6n)", R36},
    {"(n,2nt)", R37},
    {"(n,ta)", R38},
    {"(n,4np)", R39},
    {"(n,3nd)", R40},
    {"(n,nda)", R41},
    {"(n,2npa)", R42},
    {"(n,7n)", R43},
    {"(n,8n)", R44},
    {"(n,5np)", R45},
    {"(n,6np)", R46},
    {"(n,7np)", R47},
    {"(n,4na)", R48},
    {"(n,5na)", R49},
    {"(n,6na)", R50},
    {"(n,7na)", R51},
    {"(n,4nd)", R52},
    {"(n,5nd)", R53},
    {"(n,6nd)", R54},
    {"(n,3nt)", R55},
    {"(n,4nt)", R56},
    {"(n,5nt)", R57},
    {"(n,6nt)", R58},
    {"(n,2n3He)", R59},
    {"(n,3n3He)", R60},
    {"(n,4n3He)", R61},
    {"(n,3n2p)", R62},
    {"(n,3n2a)", R63},
    {"(n,3npa)", R64},
    {"(n,dt)", R65},
    {"(n,npd)", R66},
    {"(n,npt)", R67},
    {"(n,ndt)", R68},
    {"(n,np3He)", R69},
    {"(n,nd3He)", R70},
    {"(n,nt3He)", R71},
    {"(n,nta)", R72},
    {"(n,2n2p)", R73},
    {"(n,p3He)", R74},
    {"(n,d3He)", R75},
    {"(n,3Hea)", R76},
    {"(n,4n2p)", R77},
    {"(n,4n2a)", R78},
    {"(n,4npa)", R79},
    {"(n,3p)", R80},
    {"(n,n3p)", R81},
    {"(n,3n2pa)", R82},
    {"(n,5n2p)", R83}};

// Adding or dropping a row without updating this count stops the build, which holds ROWS at 84
// entries.
static_assert(std::size(ROWS) == 84);

}  // namespace

// The span views ROWS itself, a namespace-scope constexpr array, so the span stays valid for the
// whole run and no row is copied.
std::span<const ReactionTypeRow> reaction_types() { return ROWS; }

// Each call builds a new vector of 84 names in ROWS order, "(n,2nd)" first and "(n,5n2p)" last;
// convert_transmutation_files uses it as the reaction list when the caller gives none.
std::vector<std::string> reaction_type_names() {
  std::vector<std::string> out;
  // Reserving the final size up front means the 84 insertions never reallocate.
  out.reserve(std::size(ROWS));
  for (const auto& row : ROWS) out.emplace_back(row.name);
  return out;
}

// The map is rebuilt from ROWS on every call, so each call walks the whole table again; keys are
// the MTs widened to 64 bits and values are string copies of the row names.
std::map<std::int64_t, std::string> mt_to_type() {
  std::map<std::int64_t, std::string> out;
  // Each MT of each inclusive range goes in through try_emplace, which leaves a key already
  // present untouched; this is how the earlier row wins. The shown ranges are disjoint and none
  // contains 4, so every insertion succeeds and the map ends with 352 keys: 351 from the rows plus
  // MT 4.
  for (const auto& row : ROWS)
    for (const auto& [first, last] : row.mts)
      for (std::int32_t mt = first; mt <= last; ++mt) out.try_emplace(mt, row.name);
  // MT 4 is the sum over the inelastic levels; its isomeric products are
  // followed although "(n,n')" is not a chain reaction of its own.
  out.try_emplace(4, "(n,n')");
  // An MT listed by no row, such as 18, has no key here, so a lookup for it finds no reaction
  // type.
  return out;
}

}  // namespace kova_convert::branching
