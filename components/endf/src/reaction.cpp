// The reaction name of each MT number: the discrete-level families numbered
// from their base MT ("(n,n3)" for MT 53), then the fixed names.  None for an
// MT without a name.
#include "endf/reaction.hpp"

#include <fmt/format.h>

namespace endf::reaction {

// Fixed names, searched linearly by reaction_name and grouped by MT for reading; only the first
// row with a given MT is ever returned.
const std::array<MtName, 111> MT_NAMES = {{
    // Sums and general channels.
    {1, "(n,total)"},     {2, "(n,elastic)"},   {3, "(n,nonelastic)"}, {4, "(n,level)"},
    {5, "(n,misc)"},      {11, "(n,2nd)"},      {16, "(n,2n)"},        {17, "(n,3n)"},
    {18, "(n,fission)"},  {19, "(n,f)"},        {20, "(n,nf)"},        {21, "(n,2nf)"},
    {22, "(n,na)"},       {23, "(n,n3a)"},      {24, "(n,2na)"},       {25, "(n,3na)"},
    {27, "(n,absorption)"}, {28, "(n,np)"},     {29, "(n,n2a)"},       {30, "(n,2n2a)"},
    {32, "(n,nd)"},       {33, "(n,nt)"},       {34, "(n,n3He)"},      {35, "(n,nd2a)"},
    {36, "(n,nt2a)"},     {37, "(n,4n)"},       {38, "(n,3nf)"},       {41, "(n,2np)"},
    {42, "(n,3np)"},      {44, "(n,n2p)"},      {45, "(n,npa)"},
    // Inelastic continuum, absorption channels.
    {91, "(n,nc)"},       {101, "(n,disappear)"}, {102, "(n,gamma)"},  {103, "(n,p)"},
    {104, "(n,d)"},       {105, "(n,t)"},       {106, "(n,3He)"},      {107, "(n,a)"},
    {108, "(n,2a)"},      {109, "(n,3a)"},      {111, "(n,2p)"},       {112, "(n,pa)"},
    {113, "(n,t2a)"},     {114, "(n,d2a)"},     {115, "(n,pd)"},       {116, "(n,pt)"},
    {117, "(n,da)"},
    // High-threshold multi-particle channels.
    {152, "(n,5n)"},      {153, "(n,6n)"},      {154, "(n,2nt)"},      {155, "(n,ta)"},
    {156, "(n,4np)"},     {157, "(n,3nd)"},     {158, "(n,nda)"},      {159, "(n,2npa)"},
    {160, "(n,7n)"},      {161, "(n,8n)"},      {162, "(n,5np)"},      {163, "(n,6np)"},
    {164, "(n,7np)"},     {165, "(n,4na)"},     {166, "(n,5na)"},      {167, "(n,6na)"},
    {168, "(n,7na)"},     {169, "(n,4nd)"},     {170, "(n,5nd)"},      {171, "(n,6nd)"},
    {172, "(n,3nt)"},     {173, "(n,4nt)"},     {174, "(n,5nt)"},      {175, "(n,6nt)"},
    {176, "(n,2n3He)"},   {177, "(n,3n3He)"},   {178, "(n,4n3He)"},    {179, "(n,3n2p)"},
    {180, "(n,3n2a)"},    {181, "(n,3npa)"},    {182, "(n,dt)"},       {183, "(n,npd)"},
    {184, "(n,npt)"},     {185, "(n,ndt)"},     {186, "(n,np3He)"},    {187, "(n,nd3He)"},
    {188, "(n,nt3He)"},   {189, "(n,nta)"},     {190, "(n,2n2p)"},     {191, "(n,p3He)"},
    {192, "(n,d3He)"},    {193, "(n,3Hea)"},    {194, "(n,4n2p)"},     {195, "(n,4n2a)"},
    {196, "(n,4npa)"},    {197, "(n,3p)"},      {198, "(n,n3p)"},      {199, "(n,3n2pa)"},
    {200, "(n,5n2p)"},
    // Particle production, heating and damage.
    {203, "(n,Xp)"},      {204, "(n,Xd)"},      {205, "(n,Xt)"},       {206, "(n,X3He)"},
    {207, "(n,Xa)"},      {301, "heating"},     {444, "damage-energy"},
    // Continua of the discrete-level families, local heating.
    {649, "(n,pc)"},      {699, "(n,dc)"},      {749, "(n,tc)"},       {799, "(n,3Hec)"},
    {849, "(n,ac)"},      {891, "(n,2nc)"},     {901, "heating-local"},
}};

std::optional<std::string> reaction_name(std::int32_t mt) {
  // Level ranges are tested first, so an MT inside a range never reaches the fixed table. A range
  // covers first up to but not including continuum, and its suffix is mt minus base. For a range
  // with base b and particle "p", MT b + 10 gives "(n,p10)".
  for (const LevelRange& r : LEVEL_RANGES)
    if (mt >= r.first && mt < r.continuum) return fmt::format("(n,{}{})", r.particle, mt - r.base);
  // Reached only by an MT outside every level range; an MT with no row gives nothing.
  for (const MtName& row : MT_NAMES)
    if (row.mt == mt) return std::string(row.name);
  return std::nullopt;
}

}  // namespace endf::reaction
