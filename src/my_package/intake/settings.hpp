// The run's arguments, its class settings and the template's configuration,
// each checked before anything is registered or moved. What the settings
// mean is told once, in the class docstring (module.cpp); here they are
// read and refused.
#pragma once

#include "output.hpp"
#include "reuse.hpp"
#include "side_by_side.hpp"

#include <pybind11/pybind11.h>

#include <optional>

namespace intake {
namespace py = pybind11;

// ---- arguments ---------------------------------------------------------------

// The template id as the run hands it on: text of digits. An int is taken as
// its text, so FNT_ID=7 and FNT_ID="7" make the same run.
py::str template_id_of(py::handle FNT_ID);

// The arguments checked before anything is touched; returns the template id
// as the run uses it.
py::str checked_arguments(py::handle self);

// IntakeRun.__init__: keeps the five arguments under their own names and checks them.
void init(py::object self, py::object SourceSystem, py::object HierarchyFlag, py::object IOTFlag,
          py::object FNT_ID, py::object FileTemplate);

// ---- class settings ------------------------------------------------------------

inline constexpr long long kDefaultMoveWorkers = 1;
inline constexpr long long kDefaultMinFileAge = 0;
inline constexpr const char *kFullProgress = "full";
inline constexpr const char *kBriefProgress = "brief";
inline constexpr const char *kReuseFileParams = "reuse_file_params";
inline constexpr const char *kReuseConnection = "reuse_connection";
inline constexpr const char *kReuseFileStatus = "reuse_file_status";

long long move_workers_of(py::handle self);
double min_file_age_of(py::handle self);
bool brief_progress(py::handle self);

// The class settings as one run reads them: each once, before anything is
// touched. fn_process_files and fn_copyfiles called on their own read just
// the ones they use.
struct RunSettings {
  long long move_workers = kDefaultMoveWorkers;
  double min_file_age_seconds = kDefaultMinFileAge;
  bool brief = false;
  bool reuse_file_params = false, reuse_connection = false, reuse_file_status = false;
};

// Every setting, in the order their refusals come: move_workers,
// min_file_age_seconds, progress, then the reuse settings.
RunSettings run_settings(py::handle self);

// The settings in force while a run (or a batch method called on its own)
// lasts: its status workers, its progress mode (in brief mode the detail
// lines of every module are off) and, for a run, the reuse it asks for.
class SettingsInForce {
public:
  explicit SettingsInForce(const RunSettings &settings, bool with_reuse = true);

private:
  mp::StatusWorkers status_calls_;
  std::optional<mp::DetailLinesOff> quiet_;
  // Held by value: ending the connection scope may raise an interrupt.
  mp::ReuseScope params_, connection_, status_;
};

// ---- the template's configuration ----------------------------------------------

// The layer-path mapping names the folders routing sends files to; printed
// as the run reads it ("succdestpath---").
void require_routing_folders(py::handle path, py::handle fnt_id);

// The template's row agrees with the run's arguments, and a template that
// validates has known validation types and the libraries that read its
// attributes.
void check_template(py::handle self, py::handle reader, py::handle fnt_id);

// The template's batch size (0 means the default), printed as read ("bs--").
long long batch_size_of(py::handle path_object, py::handle fnt_id);

} // namespace intake
