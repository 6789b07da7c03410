#include "statements.hpp"
