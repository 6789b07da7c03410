// Writing statements: the execute pattern of the logging modules.
//
// A stored-procedure call that writes is sent as one text with prepareCall,
// run with execute, its JDBC execute flag printed as a line of its own (after
// a label where the operation has one), and the statement closed. The flag is
// only shown, never inspected: a failing procedure raises. A transient error
// sends the call again (the writing procedures are idempotent; see
// jdbc.hpp); any other error, or the last transient one, propagates
// unchanged to the caller, and close is skipped.
#pragma once

#include "text.hpp"

#include <initializer_list>
#include <string>

namespace mp {

// The pieces of a statement joined in order. The pieces of a braced list are
// evaluated left to right, so the values are converted in statement order
// and the first value that cannot be converted is the one that fails.
std::string statement_text(std::initializer_list<std::string> pieces);

// prepareCall, execute (again after a transient error), print the execute flag (alone, or after
// `label` on the same line), close.
void execute_and_report(py::handle con, const std::string &text, const char *label = nullptr);

} // namespace mp
