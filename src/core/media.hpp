// Video metadata read in-process with FFmpeg's libavformat.
#pragma once

namespace mp {} // namespace mp
