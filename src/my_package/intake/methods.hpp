// The methods of IntakeRun, as module.cpp binds them.
#pragma once

#include <pybind11/pybind11.h>

namespace intake {
namespace py = pybind11;

// run.cpp: the whole run.
py::object validate(py::object self);

// batch.cpp: checks, extracts, validates and logs one batch.
py::object fn_process_files(py::object self, py::object batchfiles, py::object cmnlogs,
                            py::object job_run_id, py::object pipeline_run_id,
                            py::object source_dl_layer, py::object provider, py::object fv_flag,
                            py::object path_object, py::object updlogs, py::object path);

// routing.cpp: places the files of a routed batch, alerts and logs the copy.
py::object fn_copyfiles(py::object self, py::object batchfiles, py::object cmnlogs,
                        py::object job_run_id, py::object dest_dl_layer, py::object dbutils);

} // namespace intake
