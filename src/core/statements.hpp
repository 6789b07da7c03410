// Writing statements: the execute pattern of the logging modules.
#pragma once

namespace mp {} // namespace mp
