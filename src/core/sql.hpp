// Values spliced into statement texts.
//
// Statements are plain texts sent with prepareCall. Every value that a
// statement quotes goes in as one complete literal made by sql_literal:
//   - its single quotes are doubled (SQL Server literal escaping), so a value
//     such as  x'); DROP TABLE T --  stays one literal instead of changing
//     the statement;
//   - a value with any character outside ASCII is a Unicode literal N'...'.
//     SQL Server reads a plain '...' literal in the database's code page
//     (1252 for a default Azure SQL database) and turns every character that
//     page cannot hold into '?', so a file called 注文_1.csv would be logged
//     as ??_1.csv. Plain ASCII values keep the plain '...' form.
// A value that a statement sends without quotes goes bare only when it is
// None, a boolean or a number; anything else becomes a literal as above.
#pragma once

#include "text.hpp"

#include <string>

namespace mp {

// The complete quoted literal of a value's default string form: '...' or,
// when it holds a character outside ASCII, N'...'; each ' doubled.
std::string sql_literal(py::handle value);
std::string sql_literal(const std::string &value);

// The literal of a value sent to an NVARCHAR parameter: always N'...', each '
// doubled, so every character reaches the parameter as it is.
std::string sql_unicode_literal(const std::string &value);

// A value placed without quotes: None, True, False or a number as their
// default string form; any other value as a complete literal (sql_literal).
std::string sql_bare(py::handle value);

} // namespace mp
