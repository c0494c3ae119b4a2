/*
 * Loads every .endf file under six test-data folders, skipping names that contain "jeff", and
 * parses each stored section that has a kind. The distinct flag and law values it meets (LAW, LF,
 * LTT, LRU and the like) are recorded as text in a sorted set and printed at the end. There are no
 * assertions; the printed list is the whole result. Loading failures and kindless sections of
 * unexpected MF numbers are listed as well.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <iostream>
#include <set>
#include "endf/material.hpp"
#include "endf/mf/sections.hpp"
#include "endf_text.hpp"
namespace fs = std::filesystem;
namespace mf = endf::mf;
TEST(ZzStats, Print) {
  std::set<std::string> seen;
  // The set keeps each string once, so the output shows which combinations occur, not how often.
  auto note = [&](std::string s) { seen.insert(s); };
  for (const char* sub : {"neutron", "neutron/endf-b8.1", "photoat", "atom", "tsl", "malformed"}) {
    for (const auto& e : fs::directory_iterator(endf_test::data_dir() / "endf" / sub)) {
      if (e.path().extension() != ".endf" || e.path().filename().string().find("jeff") != std::string::npos) continue;
      auto ms = endf::material::get_materials(e.path());
      if (!ms) { note("LOADFAIL " + e.path().string()); continue; }
      for (auto& m : *ms) for (auto& [k, t] : m.raw) {
        // Sections without a kind in MF 1, 3, 8, 9, 10 or 23 are passed over silently; any other
        // MF is noted once.
        if (!mf::has_section_kind(k.first, k.second)) { if (k.first!=1&&k.first!=3&&k.first!=8&&k.first!=9&&k.first!=10&&k.first!=23) note("OTHER MF" + std::to_string(k.first)); continue; }
        auto p = mf::parse_section_kind(k.first, k.second, t);
        // A failed parse is skipped without a note, so the list shows only what parsed.
        if (!p) continue;
        std::visit([&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, mf::mf2::Mf2>) { for (auto& i : v.isotopes) for (auto& r : i.ranges) note("MF2 LRU" + std::to_string(r.lru) + " LRF" + std::to_string(r.lrf) + " LFW" + std::to_string(i.lfw) + " NRO" + std::to_string(r.nro)); }
          if constexpr (std::is_same_v<T, mf::mf4::Mf4>) note("MF4 LTT" + std::to_string(v.ltt) + " LI" + std::to_string(v.li) + (v.has_transformation_matrix ? " LVT" : ""));
          if constexpr (std::is_same_v<T, mf::mf5::Mf5>) for (auto& s : v.subsections) note("MF5 LF" + std::to_string(s.lf));
          if constexpr (std::is_same_v<T, mf::mf6::Mf6>) for (auto& p : v.products) note("MF6 LAW" + std::to_string(p.law));
          if constexpr (std::is_same_v<T, mf::mf7::Mf7Mt2>) note("MF7 LTHR" + std::to_string(v.lthr));
          if constexpr (std::is_same_v<T, mf::mf7::Mf7Mt4>) note("MF7MT4 NS" + std::to_string(v.ns) + " LAT" + std::to_string(v.lat));
          if constexpr (std::is_same_v<T, mf::mf7::Mf7Mt451>) note("MF7MT451");
          if constexpr (std::is_same_v<T, mf::photon::Mf12>) note("MF12 LO" + std::to_string(v.lo) + " LG" + std::to_string(v.lg.value_or(-9)));
          if constexpr (std::is_same_v<T, mf::photon::Mf14>) note("MF14 LI" + std::to_string(v.li) + " LTT" + std::to_string(v.ltt.value_or(-9)));
          if constexpr (std::is_same_v<T, mf::photon::Mf15>) for (auto& s : v.subsections) note("MF15 LF" + std::to_string(s.lf));
          // Unlike the other notes, the defect note carries the file name, giving one line per
          // file.
          if constexpr (std::is_same_v<T, mf::mf32::Mf32>) { note("MF32 defects " + std::to_string(v.defects.size()) + " " + e.path().filename().string()); for (auto& i : v.isotopes) for (auto& r : i.ranges) note("MF32 LRU" + std::to_string(r.lru) + " LRF" + std::to_string(r.lrf) + " kind" + std::to_string(r.covariance.index())); }
          // The LB note uses the section's own MF number, while the NC note is always labelled
          // MF33.
          if constexpr (std::is_same_v<T, mf::covariance::Mf33>) for (auto& s : v.subsections) { for (auto& n : s.ni) note("MF" + std::to_string(k.first) + " LB" + std::to_string(n.lb)); if (!s.nc.empty()) note("MF33 NC LTY" + std::to_string(s.nc[0].lty)); }
          if constexpr (std::is_same_v<T, mf::covariance::Mf40>) for (auto& st : v.subsections) for (auto& s : st.subsections) for (auto& n : s.ni) note("MF40 LB" + std::to_string(n.lb));
          // mt1same is 1 when the subsection's MT1 equals the MT of the section holding it.
          if constexpr (std::is_same_v<T, mf::covariance::Mf34>) for (auto& s : v.subsections) for (auto& ss : s.sub_subsections) for (auto lb : ss.lb) note("MF34 LB" + std::to_string(lb) + " mt1same" + std::to_string(s.mt1 == k.second));
        }, *p);
      }
    }
  }
  for (auto& s : seen) std::cout << s << "\n";
}
