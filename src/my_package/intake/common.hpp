// What every part of the intake run shares: the run's fixed values, the
// names of the steps its failure records name, and the few helpers that
// look up collaborators and show values in messages.
#pragma once

#include "binding.hpp"
#include "text.hpp"

#include <pybind11/pybind11.h>

#include <string>

namespace intake {
namespace py = pybind11;

inline constexpr const char *kModule = "my_package.intake";
inline constexpr const char *kAppName = "integrity-tests";
inline constexpr const char *kServerNameKey = "ZUMA-SQLDB-ServerName";
inline constexpr const char *kDatabaseNameKey = "ZUMA-SQLDB-DBName";
inline constexpr const char *kSourceLayer = "Landing";
inline constexpr const char *kDestinationLayer = "Bronze";
inline constexpr const char *kLogKey = "IntakeRun";
inline constexpr const char *kAlertType = "Intake_Error";
inline constexpr long long kDefaultBatchSize = 10;

// Key of a routing record that lists what went wrong with its file (failure
// records); absent for a file without trouble.
inline constexpr const char *kProblemsKey = "problems";

// Steps named in failure records.
inline constexpr const char *kFileCheckStep = "file check";
inline constexpr const char *kAttributesStep = "attributes";
inline constexpr const char *kMoveStep =
    "move"; // the file could not be moved: it is still in landing
inline constexpr const char *kLandingStep = "landing";  // the file was gone from landing
inline constexpr const char *kAlertStep = "alert";      // its alert could not be written
inline constexpr const char *kCopyLogStep = "copy log"; // its copy-log row could not be written

// A collaborator class (or the module workspace) as bound on this module at
// load time: looked up at each use, so a test can replace it.
inline py::object collaborator(const char *name) {
  return mp::bound(kModule, name);
}

// A value as a refusal names it: its type and its repr ("str '7a'").
std::string shown(py::handle value);

} // namespace intake
