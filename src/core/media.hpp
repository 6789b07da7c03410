// Video facts read in-process with FFmpeg's libavformat (no subprocess),
// from the FFmpeg the package carries in its _ffmpeg folder (loaded on first
// use; see media.cpp).
//
// Every call opens the file, reads what it needs and closes it again before
// it returns, also when it fails. The container header is read first
// (avformat_open_input); avformat_find_stream_info, which reads packets and
// may decode frames, runs only when the header leaves the wanted value
// unknown. For the common containers (MP4/MOV, Matroska, AVI) the header
// holds all three values, so a call costs one open and a header read.
//
// What the values are:
// - duration: the container's duration (AVFormatContext::duration) in whole
//   seconds, cut toward zero. 12.9 s gives 12.
// - frame size: width and height of the first video stream (cover pictures
//   attached to audio files do not count) as displayed: a display rotation
//   of 90 or 270 degrees, taken from the stream's display-matrix side data or
//   else from its "rotate" tag, swaps them. The sample aspect ratio is not
//   applied.
// - bit rate: the file's overall bit rate as libavformat reports it in
//   AVFormatContext::bit_rate (the "bit_rate" of ffprobe's format section),
//   in kbit/s cut toward zero. Once the duration is known libavformat sets it
//   to the file size in bits divided by the duration; when the header gives
//   the duration this module computes that same figure without the probing
//   pass. Without a duration the probing pass decides (it may estimate the
//   rate from the streams). A file whose bit rate stays unknown is an error.
//
// Errors are Python exceptions that name the file: OSError when the file
// cannot be opened or read as media (FileNotFoundError, PermissionError, ...
// for the system errors, with FFmpeg's error text), ValueError when a
// readable file lacks the value (no video stream, unknown duration or bit
// rate). When the package's FFmpeg cannot be loaded, every call raises
// ImportError naming the library file and the loader's reason.
#pragma once

#include <cstdint>
#include <string>

namespace mp {

struct FrameSize {
  int width;
  int height;
};

// Loads the package's FFmpeg if it is not loaded yet; raises ImportError when
// it cannot be loaded. Lets a caller that treats unreadable files leniently
// still fail on a broken installation.
void require_media_library();

std::int64_t video_duration_seconds(const std::string &path);

FrameSize video_frame_size(const std::string &path);

std::int64_t media_bit_rate_kbps(const std::string &path);

} // namespace mp
