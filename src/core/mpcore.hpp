// Shared C++ of the my_package extension modules. Every module includes this
// umbrella header and links the static library built from core/*.cpp.
#pragma once

#include "binding.hpp"
#include "clock.hpp"
#include "datetimes.hpp"
#include "discovery.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "jdbc.hpp"
#include "log_context.hpp"
#include "media.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "placement.hpp"
#include "platform.hpp"
#include "pyclass.hpp"
#include "sql.hpp"
#include "statements.hpp"
#include "text.hpp"
#include "unpacking.hpp"
