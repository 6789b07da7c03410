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
  if (label == nullptr)
    print(flag);
  else
    print(label, flag);
  close(statement);
}

} // namespace mp
