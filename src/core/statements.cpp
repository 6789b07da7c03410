#include "statements.hpp"

#include "jdbc.hpp"
#include "output.hpp"

namespace mp {

std::string statement_text(std::initializer_list<std::string> pieces) {
  std::string text;
  for (const std::string &piece : pieces)
    text += piece;
  return text;
}

void execute_and_report(py::handle con, const std::string &text, const char *label) {
  py::object statement = prepare(con, text);
  py::object flag = execute(statement);
  // Qualified: a py::object argument would otherwise find pybind11's print,
  // Python's own, which knows nothing of the progress mode.
  if (label == nullptr)
    mp::print(flag);
  else
    mp::print(label, flag);
  close(statement);
}

void store_log_context(py::handle self, py::handle dbcon, py::handle sourceName,
                       py::handle dest_dl_layer, py::handle FNT_ID, py::handle job_run_id,
                       py::handle HierarchyFlag, py::handle FileTemplate) {
  self.attr("sourceName") = sourceName;
  self.attr("fnt_attributes_master") = py::dict();
  self.attr("dest_dl_layer") = dest_dl_layer;
  self.attr("FNT_ID") = FNT_ID;
  self.attr("job_run_id") = job_run_id;
  self.attr("HierarchyFlag") = HierarchyFlag;
  self.attr("FileTemplate") = FileTemplate;
  self.attr("a") = dbcon;
  self.attr("con") = open_connection(dbcon);
}

} // namespace mp
