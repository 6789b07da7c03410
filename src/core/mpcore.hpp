// Shared C++ of the my_package extension modules. Every module includes this
// umbrella header and links the static library built from core/*.cpp.
#pragma once

#include "clock.hpp"
#include "datetimes.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "jdbc.hpp"
#include "media.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "pyclass.hpp"
#include "sql.hpp"
#include "statements.hpp"
#include "text.hpp"
