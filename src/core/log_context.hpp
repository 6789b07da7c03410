// The run context of the logging objects (the file and delta logs): what each
// keeps from its constructor, under the attribute names the run reads.
#pragma once

#include <pybind11/pybind11.h>

namespace mp {
namespace py = pybind11;

// The run context a logging object keeps, in this order: sourceName, an empty
// fnt_attributes_master, dest_dl_layer, FNT_ID, job_run_id, HierarchyFlag,
// FileTemplate, the connection provider as `a`, and its new connection as
// `con`.
void store_log_context(py::handle self, py::handle provider, py::handle sourceName,
                       py::handle dest_dl_layer, py::handle FNT_ID, py::handle job_run_id,
                       py::handle HierarchyFlag, py::handle FileTemplate);

} // namespace mp
