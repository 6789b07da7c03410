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
// A video is a file with a video stream (cover pictures attached to audio
// files do not count). Every call looks for one first, probing when the
// header shows none; a file without one (an audio file, say) is not a video,
// and each call raises ValueError "no video stream in <path>".
//
// What the values are:
// - duration: the container's duration (AVFormatContext::duration) in whole
//   seconds, cut toward zero. 12.9 s gives 12.
// - frame size: width and height of the first video stream (cover pictures
//   attached to audio files do not count) as displayed: a display rotation
//   of 90 or 270 degrees, taken from the stream's display-matrix side data or
//   else from its "rotate" tag, swaps them. The sample aspect ratio is not
//   applied. Where the container's header lacks the size, or states one the
//   stream overrules (IVF), the size is the stream's own, from its headers
//   or its first decoded frame, as ffprobe reports it.
// - bit rate: the video file's overall bit rate as libavformat reports it in
//   AVFormatContext::bit_rate (the "bit_rate" of ffprobe's format section),
//   in kbit/s cut toward zero. Once the duration is known libavformat sets it
//   to the file size in bits divided by the duration; when the header gives
//   the duration this module computes that same figure without the probing
//   pass. Without a duration the probing pass decides (it may estimate the
//   rate from the streams). A file whose bit rate stays unknown is an error.
//
// Errors are Python exceptions that name the file: OSError when the file
// cannot be opened or read as media (FileNotFoundError, PermissionError, ...
// for the system errors, with FFmpeg's error text; "not a media file, or a
// container not read by this build" when no demuxer of the build recognises
// the file, also when libavformat tried one on a guess from the file's name
// and read no frame size from it), ValueError when a readable file lacks the
// value (no video stream, unknown duration, frame size or bit rate). When
// the package's FFmpeg cannot be loaded, every call raises ImportError
// naming the library file and the loader's reason.
#pragma once

#include <cstdint>
#include <optional>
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

// Why the package's FFmpeg cannot be loaded (the same text the ImportError
// carries), or nothing when it loads. Loads it on first use; never raises.
std::optional<std::string> media_library_problem();

std::int64_t video_duration_seconds(const std::string &path);

FrameSize video_frame_size(const std::string &path);

std::int64_t video_bit_rate_kbps(const std::string &path);

} // namespace mp
