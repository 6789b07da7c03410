// Values spliced into statement texts.
//
// Statements are plain texts sent with prepareCall. A value that goes between
// single quotes has every single quote doubled (SQL Server literal escaping):
// ordinary values give exactly the plain concatenated text, and a value such
// as  x'); DROP TABLE T --  stays one literal instead of changing the
// statement. A value that a statement sends without quotes goes bare only
// when it is None, a boolean or a number; anything else becomes a quoted,
// escaped literal.
#pragma once

#include "text.hpp"

#include <string>

namespace mp {

// The text to place between the statement's own single quotes: the default
// string form of the value with each ' doubled.
std::string sql_text(py::handle value);
std::string sql_text(const std::string &value);

// A value placed without quotes: None, True, False or a number as their
// default string form; any other value as a complete quoted literal.
std::string sql_bare(py::handle value);

} // namespace mp
