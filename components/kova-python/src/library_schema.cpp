// The private kova._core._section_schema: the declared Arrow schema of one
// library section (nuclear-data-schema) as Arrow IPC schema bytes, so that the
// tests' fixture writers take their columns from the one declaration instead
// of declaring them again.
#include <string>

#include <arrow/ipc/api.h>

#include <kova_python/module.hpp>

#include "kova/common/arrow.hpp"
#include "kova/common/text.hpp"
#include "nuclear_data_schema/schema.hpp"

namespace py = kova_python::bind;

namespace kova_python {
namespace {

constexpr const char* SECTION_SCHEMA_DOC =
    "The declared schema of the library section `path` (\"reactions.arrow\", \"decay/nuclides.arrow\", ...) as "
    "Arrow IPC schema bytes, as pyarrow.ipc.read_schema reads them; KeyError for a path that names no section.";

kova::Result<py::Object> section_schema(py::Args& a) {
  const auto path = a.get<std::string>("path");
  const auto schema = nuclear_data_schema::section(path);
  if (!schema) py::raise(PyExc_KeyError, "no library section {}", kova::text::quoted(path));
  KOVA_TRY(const auto buffer, arrow::ipc::SerializeSchema(*schema));
  py::Object out = py::Object::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buffer->data()),
                                                               static_cast<Py_ssize_t>(buffer->size())));
  if (!out) throw py::ErrorAlreadySet{};
  return out;
}

}  // namespace

void add_library_schema_function(Module& m) {
  m.add_private(py::function("_section_schema(path: str) -> bytes", SECTION_SCHEMA_DOC,
                             [](py::Args& a) { return section_schema(a); }));
}

}  // namespace kova_python
