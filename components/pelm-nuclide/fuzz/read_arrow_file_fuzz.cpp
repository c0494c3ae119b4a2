// Fuzz target: arbitrary bytes as a section file.  read_arrow_file must answer
// an error or a batch whose every cell the getters then read without fault.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "pelm_nuclide/arrow/arrow_helpers.hpp"

namespace ah = pelm_nuclide::arrow::arrow_helpers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("kova-fuzz-" + std::to_string(::getpid())) / "Fe56.arrow";
    std::filesystem::create_directories(d);
    return d;
  }();
  // Alternate between a checked flat section and an unchecked name.
  const auto path = dir / (size % 2 ? "reactions.arrow" : "anything.arrow");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto batch = ah::read_arrow_file(path);
  if (!batch) return 0;
  const auto& b = **batch;
  for (const auto& f : b.schema()->fields()) {
    const std::string& name = f->name();
    for (std::int64_t r = 0; r <= b.num_rows(); ++r) {
      const auto row = static_cast<std::size_t>(r);
      (void)ah::get_f64(b, name, row);
      (void)ah::get_i32(b, name, row);
      (void)ah::get_str(b, name, row);
      (void)ah::get_bool(b, name, row);
      (void)ah::try_get_f64(b, name, row);
      (void)ah::try_get_i32(b, name, row);
      (void)ah::try_get_str(b, name, row);
      (void)ah::get_f64_list(b, name, row);
      (void)ah::get_i32_list(b, name, row);
      (void)ah::get_str_list(b, name, row);
      if (auto v = ah::borrow_f64_list(b, name, row)) {
        volatile double sink = 0;
        for (double x : *v) sink = sink + x;
      }
      (void)ah::borrow_nested_f64_list(b, name, row);
    }
  }
  return 0;
}
