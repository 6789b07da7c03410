#include "datetimes.hpp"
