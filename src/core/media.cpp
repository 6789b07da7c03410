#include "media.hpp"
