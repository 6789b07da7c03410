#include "media.hpp"

#include "errors.hpp"
#include "text.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <vector>

namespace mp {
namespace {

// FFmpeg is loaded when a video is first read, not when the package loads:
// a template that reads no video never maps it. The package carries its own
// FFmpeg (libraries with names of their own, in the folder below next to the
// extension modules) and loads exactly those files by absolute path, never a
// system FFmpeg: their structures are read as compiled against their headers.
// MP_MEDIA_LIBRARIES (set by the build) lists the library files in load
// order, each after the ones it needs, so the loader finds every dependency
// already loaded under its SONAME.
constexpr const char *kLibraryFolder = "_ffmpeg";
constexpr const char *kLibraryFiles = MP_MEDIA_LIBRARIES;

struct Ffmpeg {
  decltype(&::av_log_set_level) log_set_level;
  decltype(&::av_strerror) strerror;
  decltype(&::avformat_open_input) open_input;
  decltype(&::avformat_close_input) close_input;
  decltype(&::avformat_find_stream_info) find_stream_info;
  decltype(&::av_probe_input_format2) probe_input_format;
  decltype(&::av_dict_get) dict_get;
  decltype(&::av_display_rotation_get) display_rotation_get;
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
  decltype(&::av_packet_side_data_get) packet_side_data_get;
#else
  decltype(&::av_stream_get_side_data) stream_get_side_data;
#endif
  decltype(&::avio_size) io_size;
};

// Resolves `name` in the loaded library (and the libraries it depends on);
// remembers the first name that is missing.
template <typename Fn>
void resolve(void *library, const char *name, Fn &target, const char *&missing) {
  target = reinterpret_cast<Fn>(dlsym(library, name));
  if (target == nullptr && missing == nullptr)
    missing = name;
}

// The name of a function the library lacks, or nullptr when it has them all.
const char *resolve_all(void *library, Ffmpeg &ffmpeg) {
  const char *missing = nullptr;
  resolve(library, "av_log_set_level", ffmpeg.log_set_level, missing);
  resolve(library, "av_strerror", ffmpeg.strerror, missing);
  resolve(library, "avformat_open_input", ffmpeg.open_input, missing);
  resolve(library, "avformat_close_input", ffmpeg.close_input, missing);
  resolve(library, "avformat_find_stream_info", ffmpeg.find_stream_info, missing);
  resolve(library, "av_probe_input_format2", ffmpeg.probe_input_format, missing);
  resolve(library, "av_dict_get", ffmpeg.dict_get, missing);
  resolve(library, "av_display_rotation_get", ffmpeg.display_rotation_get, missing);
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
  resolve(library, "av_packet_side_data_get", ffmpeg.packet_side_data_get, missing);
#else
  resolve(library, "av_stream_get_side_data", ffmpeg.stream_get_side_data, missing);
#endif
  resolve(library, "avio_size", ffmpeg.io_size, missing);
  return missing;
}

// The folder of the extension module that holds this code: the package
// folder, wherever the package was installed or built. Empty when the loader
// cannot tell; the libraries are then not looked for anywhere else (a
// relative path would load whatever the working folder holds).
std::string module_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&module_folder), &info) == 0 || info.dli_fname == nullptr)
    return "";
  std::string file = info.dli_fname;
  std::size_t slash = file.rfind('/');
  return slash == std::string::npos || file[0] != '/' ? "" : file.substr(0, slash);
}

std::vector<std::string> library_paths(const std::string &module_folder) {
  std::string folder = module_folder + "/" + kLibraryFolder + "/";
  std::vector<std::string> paths;
  std::string files = kLibraryFiles;
  std::size_t start = 0;
  while (start <= files.size()) {
    std::size_t end = files.find(',', start);
    if (end == std::string::npos)
      end = files.size();
    if (end > start)
      paths.push_back(folder + files.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

struct LoadFailure {
  std::string message;
  std::string library; // the file that failed, for ImportError.path
};

// Loads the libraries in order; returns the handle of the last (libavformat).
void *load_libraries(const std::vector<std::string> &paths, LoadFailure &failure) {
  void *library = nullptr;
  for (const std::string &path : paths) {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char *why = dlerror();
      failure = {"reading video metadata needs the package's FFmpeg library " + path +
                     ", which could not be loaded (" + (why ? why : "unknown reason") + ")",
                 path};
      return nullptr;
    }
  }
  return library;
}

// Loads the libraries from the package's folder and resolves every function;
// on failure only `failure` is set.
void load_into(Ffmpeg &ffmpeg, LoadFailure &failure) {
  std::string folder = module_folder();
  if (folder.empty()) {
    failure = {"reading video metadata needs the package's FFmpeg, but the folder of the "
               "package's modules cannot be told (dladdr gave no absolute path)",
               ""};
    return;
  }
  std::vector<std::string> paths = library_paths(folder);
  void *library = load_libraries(paths, failure);
  if (library == nullptr)
    return;
  if (const char *missing = resolve_all(library, ffmpeg)) {
    const std::string &path = paths.back();
    failure = {"the package's FFmpeg library " + path + " lacks " + missing +
                   ", which the video reader needs",
               path};
  }
}

// The loaded functions, or nullptr with `failure` set when FFmpeg is missing.
const Ffmpeg *load_ffmpeg(LoadFailure &failure) {
  static Ffmpeg ffmpeg{};
  static LoadFailure load_failure;
  static std::once_flag once;
  // Nothing may throw out of call_once (see silence_ffmpeg_log): a failure
  // of the loading itself is kept as the load failure.
  std::call_once(once, []() noexcept {
    try {
      load_into(ffmpeg, load_failure);
    } catch (const std::exception &e) {
      load_failure = {std::string("the package's FFmpeg could not be loaded: ") + e.what(), ""};
    }
  });
  failure = load_failure;
  return load_failure.message.empty() ? &ffmpeg : nullptr;
}

// ImportError, as for a module that cannot be imported: the installation is
// at fault, not the file being read. Its path attribute names the library.
[[noreturn]] void raise_import_error(const LoadFailure &failure) {
  py::str message = pystr(failure.message), path = pystr(failure.library);
  PyErr_SetImportError(message.ptr(), nullptr, path.ptr());
  throw py::error_already_set();
}

const Ffmpeg &ffmpeg() {
  LoadFailure failure;
  const Ffmpeg *loaded = load_ffmpeg(failure);
  if (loaded == nullptr)
    raise_import_error(failure);
  return *loaded;
}

// Errors come back to Python as exceptions with FFmpeg's text; FFmpeg's own
// log lines on stderr would only repeat them (or warn about harmless header
// oddities), so its logging is switched off once, on first use.
// The library is had first, outside call_once: a callable that throws inside
// call_once is not safe everywhere (libstdc++ PR 66146), and ffmpeg() raises
// ImportError when the library is missing.
void silence_ffmpeg_log() {
  const Ffmpeg &library = ffmpeg();
  static std::once_flag once;
  std::call_once(once, [&library]() noexcept { library.log_set_level(AV_LOG_QUIET); });
}

std::string ffmpeg_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ffmpeg().strerror(code, text, sizeof text);
  return text;
}

// FFmpeg returns system errors as AVERROR(errno); its own error codes are
// large tags.
bool is_system_error(int code) {
  return code < 0 && -code < 4096;
}

// libavformat probes at most this many leading bytes to pick a demuxer.
constexpr std::size_t kProbeBytes = 1 << 20;

// Whether a demuxer of this build recognises the file with some certainty:
// more than the weak guesses (score 25 or less, such as the MP3 reader's
// on arbitrary bytes) that libavformat falls back on at the end of a file.
// Such a guess failing means the container is not one this build reads, not
// that the file is damaged. Unknown (true) when the file cannot be read here.
bool some_demuxer_recognises(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return true;
  std::vector<unsigned char> head(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
  in.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(kProbeBytes));
  if (in.bad())
    return true;
  std::string url = "file:" + path;
  AVProbeData probe{};
  probe.filename = url.c_str();
  probe.buf = head.data();
  probe.buf_size = static_cast<int>(in.gcount());
  int score = AVPROBE_SCORE_RETRY;
  return ffmpeg().probe_input_format(&probe, 1, &score) != nullptr;
}

// OSError for a file that cannot be opened or read as media. A system error
// becomes the matching OSError subclass, e.g. FileNotFoundError.
[[noreturn]] void raise_unreadable(const std::string &path, int code, const std::string &failure) {
  std::string text = ffmpeg_error_text(code);
  if (is_system_error(code))
    raise_error(PyExc_OSError, py::make_tuple(-code, pystr(text), pystr(path)));
  raise_error(PyExc_OSError, failure + ": " + text);
}

std::string cannot_read_as_media(const std::string &path) {
  return "cannot read " + path + " as media";
}

// The error of a file that no demuxer of this build recognises. It is not
// called invalid: its container may be one this build leaves out.
[[noreturn]] void raise_not_media(const std::string &path) {
  raise_error(PyExc_OSError, cannot_read_as_media(path) +
                                 ": not a media file, or a container not read by this build");
}

// The error of a file that could not be opened as media.
[[noreturn]] void raise_unopened(const std::string &path, int code) {
  if (!some_demuxer_recognises(path))
    raise_not_media(path);
  raise_unreadable(path, code, cannot_read_as_media(path));
}

// One open media file; closed when the object goes out of scope.
class MediaFile {
public:
  explicit MediaFile(std::string path) : path_(std::move(path)) {
    silence_ffmpeg_log();
    // The "file:" protocol keeps a name that looks like a URL a plain path.
    std::string url = "file:" + path_;
    int rc = ffmpeg().open_input(&ctx_, url.c_str(), nullptr, nullptr);
    if (rc < 0)
      raise_unopened(path_, rc);
  }
  ~MediaFile() { ffmpeg().close_input(&ctx_); }
  MediaFile(const MediaFile &) = delete;
  MediaFile &operator=(const MediaFile &) = delete;

  const std::string &path() const { return path_; }
  const AVFormatContext &context() const { return *ctx_; }

  // Reads packets to fill what the header left unknown; at most once.
  void probe_streams() {
    if (probed_)
      return;
    probed_ = true;
    int rc = ffmpeg().find_stream_info(ctx_, nullptr);
    if (rc < 0)
      raise_unreadable(path_, rc, "cannot read the streams of " + path_);
  }

private:
  std::string path_;
  AVFormatContext *ctx_ = nullptr;
  bool probed_ = false;
};

bool has_frame_size(const AVStream *st) {
  return st != nullptr && st->codecpar->width > 0 && st->codecpar->height > 0;
}

const AVStream *first_video_stream(const AVFormatContext &ctx) {
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream *st = ctx.streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
      return st;
  }
  return nullptr;
}

// ValueError for a value a readable file lacks, called once the streams were
// probed. When all libavformat had was a guess (nothing recognised the
// content, so a demuxer was tried on the strength of the name, such as the
// raw H.264 reader for a .h264 file) and the guessed video stream yielded no
// frame size either, nothing was read at all: the file gets the reason of a
// file that cannot be opened, as it does from ffprobe, whatever its name.
[[noreturn]] void raise_missing(const MediaFile &file, const std::string &what) {
  if (!has_frame_size(first_video_stream(file.context())) && !some_demuxer_recognises(file.path()))
    raise_not_media(file.path());
  throw py::value_error(what + " of " + file.path() + " is unknown");
}

bool has_duration(const AVFormatContext &ctx) {
  return ctx.duration != AV_NOPTS_VALUE && ctx.duration >= 0;
}

// Container duration in AV_TIME_BASE units, probing when the header lacks it.
std::int64_t duration_of(MediaFile &file) {
  if (!has_duration(file.context()))
    file.probe_streams();
  if (!has_duration(file.context()))
    raise_missing(file, "the duration");
  return file.context().duration;
}

// The first video stream, probing when the header shows none (some
// containers, MPEG-PS among them, make their streams only as packets come).
// A file without one is not a video: ValueError.
const AVStream &video_stream(MediaFile &file) {
  const AVStream *st = first_video_stream(file.context());
  if (st == nullptr) {
    file.probe_streams();
    st = first_video_stream(file.context());
  }
  if (st == nullptr)
    throw py::value_error("no video stream in " + file.path());
  return *st;
}

// Whether the container's header states a frame size that the stream's own
// headers overrule. IVF's header carries the size the muxer was told, which
// need not be the coded one; the stream's (an AV1 sequence header, a VP8 or
// VP9 frame header) is what a decoder, and ffprobe, reports.
bool header_size_is_only_a_hint(const AVFormatContext &ctx) {
  return ctx.iformat != nullptr && std::strcmp(ctx.iformat->name, "ivf") == 0;
}

const std::int32_t *display_matrix(const AVStream &st) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
  const AVPacketSideData *sd = ffmpeg().packet_side_data_get(
      st.codecpar->coded_side_data, st.codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  if (sd == nullptr || sd->size < 9 * sizeof(std::int32_t))
    return nullptr;
  return reinterpret_cast<const std::int32_t *>(sd->data);
#else
  size_t size = 0;
  const std::uint8_t *data = ffmpeg().stream_get_side_data(&st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data == nullptr || size < 9 * sizeof(std::int32_t))
    return nullptr;
  return reinterpret_cast<const std::int32_t *>(data);
#endif
}

// Display rotation in degrees, or NaN when the stream has none.
double rotation_degrees(const AVStream &st) {
  if (const std::int32_t *matrix = display_matrix(st))
    return ffmpeg().display_rotation_get(matrix);
  if (const AVDictionaryEntry *tag = ffmpeg().dict_get(st.metadata, "rotate", nullptr, 0)) {
    char *end = nullptr;
    double degrees = std::strtod(tag->value, &end);
    if (end != tag->value)
      return degrees;
  }
  return NAN;
}

bool turns_sideways(double degrees) {
  if (std::isnan(degrees))
    return false;
  long quarter = std::lround(degrees) % 360;
  if (quarter < 0)
    quarter += 360;
  return quarter == 90 || quarter == 270;
}

// File size in bits per second of duration, as libavformat computes the
// overall bit rate once it knows the duration; 0 when the size is unknown.
std::int64_t size_bit_rate(const AVFormatContext &ctx) {
  std::int64_t size = ctx.pb != nullptr ? ffmpeg().io_size(ctx.pb) : 0;
  if (size <= 0 || ctx.duration <= 0)
    return 0;
  double rate = static_cast<double>(size) * 8.0 * AV_TIME_BASE / static_cast<double>(ctx.duration);
  if (!(rate >= 0 && rate <= static_cast<double>(INT64_MAX)))
    return 0;
  return static_cast<std::int64_t>(rate);
}

std::int64_t bit_rate_of(MediaFile &file) {
  if (has_duration(file.context()) && file.context().duration > 0) {
    if (std::int64_t rate = size_bit_rate(file.context()); rate > 0)
      return rate;
  }
  file.probe_streams();
  if (file.context().bit_rate <= 0)
    raise_missing(file, "the bit rate");
  return file.context().bit_rate;
}

} // namespace

void require_media_library() {
  ffmpeg();
}

std::optional<std::string> media_library_problem() {
  LoadFailure failure;
  if (load_ffmpeg(failure) != nullptr)
    return std::nullopt;
  return failure.message;
}

std::int64_t video_duration_seconds(const std::string &path) {
  MediaFile file(path);
  video_stream(file);
  return duration_of(file) / AV_TIME_BASE;
}

FrameSize video_frame_size(const std::string &path) {
  MediaFile file(path);
  const AVStream *st = &video_stream(file);
  if (!has_frame_size(st) || header_size_is_only_a_hint(file.context())) {
    file.probe_streams();
    st = &video_stream(file);
  }
  if (!has_frame_size(st))
    raise_missing(file, "the frame size");
  FrameSize size{st->codecpar->width, st->codecpar->height};
  if (turns_sideways(rotation_degrees(*st)))
    std::swap(size.width, size.height);
  return size;
}

std::int64_t video_bit_rate_kbps(const std::string &path) {
  MediaFile file(path);
  video_stream(file);
  return bit_rate_of(file) / 1000;
}

} // namespace mp
