// The reaction names of the chain and their MT numbers, one fixed table looked
// up by name through an index built once.  A name without an MT has none.
#include <kova/reactions.hpp>

#include <array>

namespace kova::reactions {

namespace {

constexpr std::array<ReactionRow, 86> TABLE{{
    {"(n,gamma)", 102},
    {"fission", 18},
    {"(n,fission)", 18},
    {"(n,2n)", 16},
    {"(n,3n)", 17},
    {"(n,4n)", 37},
    {"(n,5n)", 152},
    {"(n,6n)", 153},
    {"(n,7n)", 160},
    {"(n,8n)", 161},
    {"(n,p)", 103},
    {"(n,d)", 104},
    {"(n,t)", 105},
    {"(n,3He)", 106},
    {"(n,a)", 107},
    {"(n,2p)", 111},
    {"(n,2a)", 108},
    {"(n,3a)", 109},
    {"(n,na)", 22},
    {"(n,np)", 28},
    {"(n,nd)", 32},
    {"(n,nt)", 33},
    {"(n,pa)", 112},
    {"(n,da)", 117},
    {"(n,ta)", 155},
    {"(n,pd)", 115},
    {"(n,pt)", 116},
    {"(n,dt)", 182},
    {"(n,n3He)", 34},
    {"(n,2nd)", 11},
    {"(n,n2a)", 29},
    {"(n,n3a)", 23},
    {"(n,2na)", 24},
    {"(n,3na)", 25},
    {"(n,2n2a)", 30},
    {"(n,nd2a)", 35},
    {"(n,nt2a)", 36},
    {"(n,t2a)", 113},
    {"(n,d2a)", 114},
    {"(n,npa)", 45},
    {"(n,nda)", 158},
    {"(n,nta)", 189},
    {"(n,2np)", 41},
    {"(n,3np)", 42},
    {"(n,n2p)", 44},
    {"(n,2nt)", 154},
    {"(n,3Hea)", 193},
    {"(n,npd)", 183},
    {"(n,npt)", 184},
    {"(n,ndt)", 185},
    {"(n,p3He)", 191},
    {"(n,d3He)", 192},
    {"(n,np3He)", 186},
    {"(n,nd3He)", 187},
    {"(n,nt3He)", 188},
    {"(n,4np)", 156},
    {"(n,5np)", 162},
    {"(n,6np)", 163},
    {"(n,7np)", 164},
    {"(n,3nd)", 157},
    {"(n,4nd)", 169},
    {"(n,5nd)", 170},
    {"(n,6nd)", 171},
    {"(n,3nt)", 172},
    {"(n,4nt)", 173},
    {"(n,5nt)", 174},
    {"(n,6nt)", 175},
    {"(n,4na)", 165},
    {"(n,5na)", 166},
    {"(n,6na)", 167},
    {"(n,7na)", 168},
    {"(n,2n3He)", 176},
    {"(n,3n3He)", 177},
    {"(n,4n3He)", 178},
    {"(n,3n2p)", 179},
    {"(n,3n2a)", 180},
    {"(n,3npa)", 181},
    {"(n,2npa)", 159},
    {"(n,2n2p)", 190},
    {"(n,4n2p)", 194},
    {"(n,4n2a)", 195},
    {"(n,4npa)", 196},
    {"(n,3p)", 197},
    {"(n,n3p)", 198},
    {"(n,3n2pa)", 199},
    {"(n,5n2p)", 200},
}};

}  // namespace

std::span<const ReactionRow> table() { return TABLE; }

const Index& index() {
  // A function-local static: the first caller builds it, concurrent first
  // callers wait, later readers need no lock.
  static const Index INDEX = [] {
    Index index;
    index.reserve(TABLE.size());
    for (const ReactionRow& row : TABLE) index.emplace(row.name, row.mt);  // first row wins
    return index;
  }();
  return INDEX;
}

std::optional<std::int32_t> reaction_type_to_mt(std::string_view name) {
  const Index& idx = index();
  const auto it = idx.find(name);
  if (it == idx.end()) return std::nullopt;
  return it->second;
}

}  // namespace kova::reactions
