#include "discovery.hpp"

#include "output.hpp"

namespace mp {

void print_skipped(const std::string &item, const std::string &reason) {
  print("Skipping", readable_text(item) + ":", readable_text(reason));
}

void report_discovery_problem(py::list problems, const std::string &item,
                              const std::string &message) {
  print_skipped(item, message);
  py::dict problem;
  problem["step"] = "discovery";
  problem["item"] = pystr(readable_text(item));
  problem["message"] = pystr(readable_text(message));
  problems.append(problem);
}

} // namespace mp
