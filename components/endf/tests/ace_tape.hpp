#pragma once
// A minimal reader of type-1 (ASCII) ACE tables for the tests: header, NXS,
// JXS and the XSS array.  XSS is stored with one unused value in front so
// that xss[i] is the format's 1-based XSS(i) and JXS locators index it
// directly.
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "endf_text.hpp"

namespace endf_test {

struct AceTape {
  std::string zaid;
  std::array<std::int64_t, 17> nxs{};  // 1-based
  std::array<std::int64_t, 33> jxs{};  // 1-based
  std::vector<double> xss;             // xss[0] unused
};

inline bool read_ace(const std::filesystem::path& path, AceTape& out) {
  const std::string text = read_file(path);
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> head;
  for (int i = 0; i < 12 && std::getline(in, line); ++i) head.push_back(line);
  if (head.size() < 12) return false;
  std::istringstream first(head[0]);
  first >> out.zaid;
  std::istringstream nxs(head[6] + " " + head[7]);
  for (int i = 1; i <= 16; ++i) nxs >> out.nxs[i];
  std::istringstream jxs(head[8] + " " + head[9] + " " + head[10] + " " + head[11]);
  for (int i = 1; i <= 32; ++i) jxs >> out.jxs[i];
  out.xss.assign(1, 0.0);
  out.xss.reserve(static_cast<std::size_t>(out.nxs[1]) + 1);
  std::string token;
  while (in >> token) out.xss.push_back(std::strtod(token.c_str(), nullptr));
  return static_cast<std::int64_t>(out.xss.size()) == out.nxs[1] + 1;
}

}  // namespace endf_test
