// Date-time values given as text or as datetime objects.
#pragma once

namespace mp {} // namespace mp
