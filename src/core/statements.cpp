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
  auto [statement, flag] = run_write(con, text);
  // Qualified: a py::object argument would otherwise find pybind11's print,
  // Python's own, which knows nothing of the progress mode.
  if (label == nullptr)
    mp::print(flag);
  else
    mp::print(label, flag);
  close(statement);
}

} // namespace mp
