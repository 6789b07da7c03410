"""Media files made at test time: Pillow images and tiny videos from the
`ffmpeg` command (also one per common container, audio-only files among
them), plus a non-media file and folders of suffixed files.

The `media` and `container_samples` fixtures of tests/conftest.py make them
once per session in a temporary folder.
"""

import json
import random
import shutil
import struct
import subprocess
from pathlib import Path
from types import SimpleNamespace

import pytest
from PIL import Image

IMAGE_MODES = ("RGB", "RGBA", "L", "P", "CMYK")


def run_ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *map(str, args)], check=True)


def make_video(path, size="320x240", rate=5, seconds=2.0, audio=False):
    """An H.264 MP4 of the test pattern; small sizes and rates keep it quick."""
    inputs = ["-f", "lavfi", "-i", f"testsrc=size={size}:rate={rate}:duration={seconds}"]
    codecs = ["-c:v", "libx264", "-pix_fmt", "yuv420p"]
    if audio:
        inputs += ["-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}"]
        codecs += ["-c:a", "aac", "-shortest"]
    run_ffmpeg(*inputs, *codecs, path)
    return path


def make_rotated(source, path, degrees):
    """A copy of `source` whose video stream carries a display rotation."""
    run_ffmpeg("-i", source, "-c", "copy", "-metadata:s:v:0", f"rotate={degrees}", path)
    return path


def make_audio(path, seconds=2.0):
    run_ffmpeg("-f", "lavfi", "-i", f"sine=duration={seconds}", "-c:a", "aac", path)
    return path


def make_image(path, mode, size=(640, 480)):
    Image.new(mode, size).save(path)
    return path


def ffprobe_format(path):
    """The format section of ffprobe's answer (duration, bit_rate as texts)."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration,bit_rate", "-of", "json", str(path)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)["format"]


# One small clip with sound per container the package reads, each with codecs
# usual in it and a frame size and length of its own, so that a mixed-up
# figure cannot pass.
CONTAINER_SAMPLES = {
    # container: (frame size, seconds, codec arguments)
    "mp4": ("320x240", 2.5, ["-c:v", "libx264", "-c:a", "aac"]),
    "mkv": ("176x144", 3.5, ["-c:v", "libx264", "-c:a", "libvorbis"]),
    "webm": ("160x96", 1.5, ["-c:v", "libvpx", "-b:v", "200k", "-c:a", "libopus"]),
    "avi": ("128x96", 2.5, ["-c:v", "mpeg4", "-c:a", "libmp3lame"]),
    "ts": ("192x108", 3.5, ["-c:v", "libx264", "-c:a", "aac"]),
    "flv": ("144x112", 1.5, ["-c:v", "flv", "-c:a", "libmp3lame", "-ar", "44100"]),
}


def make_container_samples(folder):
    """{container: path} of the clips of CONTAINER_SAMPLES, made in `folder`."""
    folder.mkdir(parents=True, exist_ok=True)
    samples = {}
    for container, (size, seconds, codecs) in CONTAINER_SAMPLES.items():
        path = folder / f"sample.{container}"
        run_ffmpeg(
            "-f",
            "lavfi",
            "-i",
            f"testsrc=size={size}:rate=10:duration={seconds}",
            "-f",
            "lavfi",
            "-i",
            f"sine=frequency=440:duration={seconds}",
            *codecs,
            "-shortest",
            path,
        )
        samples[container] = path
    return samples


def ffprobe_facts(path):
    """Duration in whole seconds, frame size text and bit rate in whole kbit/s, as ffprobe reports them."""
    out = subprocess.run(
        [
            "ffprobe",
            "-v",
            "error",
            "-select_streams",
            "v:0",
            "-show_entries",
            "format=duration,bit_rate:stream=width,height",
            "-of",
            "json",
            str(path),
        ],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    probe = json.loads(out)
    stream = probe["streams"][0]
    return [
        int(float(probe["format"]["duration"])),
        f"[{stream['width']}, {stream['height']}]",
        int(probe["format"]["bit_rate"]) // 1000,
    ]


# The other common containers, each with an encoder Debian's ffmpeg has:
# (file name, frame size or None for an audio-only file, seconds, output arguments).
MORE_CONTAINER_SAMPLES = {
    "vob": ("sample.vob", "176x144", 2.5, ["-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"]),
    "mpeg2 stream": ("sample.m2v", "160x128", 1.5, ["-c:v", "mpeg2video", "-an", "-f", "mpeg2video"]),
    "h264 stream": ("sample.h264", "144x96", 2.5, ["-c:v", "libx264", "-an", "-f", "h264"]),
    "hevc stream": ("sample.hevc", "128x96", 1.5, ["-c:v", "libx265", "-x265-params", "log-level=none", "-an"]),
    "asf": ("sample.wmv", "128x112", 2.5, ["-c:v", "wmv2", "-c:a", "wmav2"]),
    "ogg theora": ("sample.ogv", "112x80", 3.5, ["-c:v", "libtheora", "-c:a", "libvorbis"]),
    "wav": ("tone.wav", None, 3.5, ["-c:a", "pcm_s16le"]),
    "mp3": ("tone.mp3", None, 2.5, ["-c:a", "libmp3lame"]),
    "flac": ("tone.flac", None, 3.5, ["-c:a", "flac"]),
    "aac": ("tone.aac", None, 2.5, ["-c:a", "aac"]),
    "m4a": ("tone.m4a", None, 3.5, ["-c:a", "aac"]),
    "mov audio": ("tone.mov", None, 6.5, ["-c:a", "aac"]),
    "flv audio": ("tone.flv", None, 4.5, ["-c:a", "libmp3lame", "-ar", "44100"]),
}


def make_more_container_samples(folder):
    """{container: path} of the files of MORE_CONTAINER_SAMPLES, made in `folder`."""
    folder.mkdir(parents=True, exist_ok=True)
    samples = {}
    for container, (name, size, seconds, arguments) in MORE_CONTAINER_SAMPLES.items():
        inputs = ["-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}"]
        if size is not None:
            inputs = ["-f", "lavfi", "-i", f"testsrc=size={size}:rate=10:duration={seconds}", *inputs]
        run_ffmpeg(*inputs, *arguments, "-shortest", folder / name)
        samples[container] = folder / name
    return samples


def ffprobe_expected(path):
    """What the three video operations give for `path`, from ffprobe's answer:
    [duration, frame dimension, bit rate], where a file without a video
    stream is not a video (duration 0, ValueError for the other two), an
    unknown duration is 0 and an unknown bit rate is ValueError."""
    out = subprocess.run(
        [
            "ffprobe",
            "-v",
            "error",
            "-select_streams",
            "V",  # video streams that are not attached pictures
            "-show_entries",
            "format=duration,bit_rate:stream=width,height",
            "-of",
            "json",
            str(path),
        ],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    probe = json.loads(out)
    if not probe.get("streams"):
        return [0, ValueError, ValueError]
    stream, fmt = probe["streams"][0], probe["format"]
    return [
        int(float(fmt["duration"])) if "duration" in fmt else 0,
        f"[{stream['width']}, {stream['height']}]",
        int(fmt["bit_rate"]) // 1000 if "bit_rate" in fmt else ValueError,
    ]


# Public samples kept in the repository (tests/samples/README.md says where
# each comes from and under which licence).
SAMPLES = Path(__file__).resolve().parent / "samples"


def encode_stream(path, size, arguments, seconds=1.0):
    """A video-only file of the test pattern, one key frame a second."""
    run_ffmpeg("-f", "lavfi", "-i", f"testsrc=size={size}:rate=10:duration={seconds}", *arguments, path)
    return path


def with_ivf_header_size(source, path, width, height):
    """A copy of the IVF file `source` whose header states another frame size
    (bytes 12 to 15: width and height, little-endian); the stream is unchanged."""
    data = bytearray(Path(source).read_bytes())
    assert data[:4] == b"DKIF", f"{source} is not an IVF file"
    data[12:16] = struct.pack("<HH", width, height)
    Path(path).write_bytes(bytes(data))
    return path


def leb128(value):
    out = bytearray()
    while True:
        byte, value = value & 0x7F, value >> 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def read_leb128(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        value |= (byte & 0x7F) << shift
        pos, shift = pos + 1, shift + 7
        if not byte & 0x80:
            return value, pos


def obu_units(data):
    """The OBUs of a low-overhead AV1 stream (each with its size field), as
    (type, OBU without its size field) pairs."""
    pos = 0
    while pos < len(data):
        header = data[pos]
        obu_type, has_extension, has_size = (header >> 3) & 0x0F, header & 0x04, header & 0x02
        assert has_size, "a low-overhead AV1 stream gives every OBU its size"
        header_end = pos + (2 if has_extension else 1)
        size, payload = read_leb128(data, header_end)
        yield obu_type, bytes([header & ~0x02]) + data[pos + 1 : header_end] + data[payload : payload + size]
        pos = payload + size


OBU_TEMPORAL_DELIMITER = 2


def obu_to_annex_b(source, path):
    """The low-overhead AV1 stream `source` reframed in Annex B's length-
    delimited form: every temporal unit (from one temporal delimiter to the
    next) and one frame unit holding its OBUs, each prefixed with its size."""
    units = []
    for obu_type, obu in obu_units(Path(source).read_bytes()):
        if obu_type == OBU_TEMPORAL_DELIMITER:
            units.append([])
        units[-1].append(leb128(len(obu)) + obu)
    out = bytearray()
    for unit in units:
        frame_unit = b"".join(unit)
        frame_unit = leb128(len(frame_unit)) + frame_unit
        out += leb128(len(frame_unit)) + frame_unit
    Path(path).write_bytes(bytes(out))
    return path


def with_vp6_crop(source, path, right, bottom):
    """A copy of the VP6 FLV `source` whose video tags ask to crop `right`
    columns and `bottom` rows (the adjustment byte that starts every VP6
    video tag's data in FLV)."""
    data = bytearray(Path(source).read_bytes())
    pos = int.from_bytes(data[5:9], "big") + 4  # past the header and the first previous-tag-size
    while pos + 11 < len(data):
        tag_type, size = data[pos], int.from_bytes(data[pos + 1 : pos + 4], "big")
        if tag_type == 9:  # video: one byte of frame type and codec, then the adjustment
            data[pos + 12] = (right << 4) | bottom
        pos += 11 + size + 4
    Path(path).write_bytes(bytes(data))
    return path


def make_stream_samples(folder):
    """{sample: path} of videos whose frame size only the stream states (raw
    AV1, IVF whose header says another size, VP6 in FLV), made in `folder`
    with Debian's encoders or from the public VP6 samples."""
    folder.mkdir(parents=True, exist_ok=True)
    av1 = ["-c:v", "libaom-av1", "-usage", "realtime", "-cpu-used", "8"]
    obu = encode_stream(folder / "av1.obu", "208x120", [*av1, "-f", "obu"])
    av1_ivf = encode_stream(folder / "av1-source.ivf", "176x96", [*av1, "-f", "ivf"])
    vp9_ivf = encode_stream(folder / "vp9-source.ivf", "144x112", ["-c:v", "libvpx-vp9", "-deadline", "realtime"])
    vp8_ivf = encode_stream(folder / "vp8-source.ivf", "112x80", ["-c:v", "libvpx", "-deadline", "realtime"])
    return {
        "av1 obu": obu,
        "av1 annex b": obu_to_annex_b(obu, folder / "av1-annexb.obu"),
        "av1 ivf, header says 640x360": with_ivf_header_size(av1_ivf, folder / "av1.ivf", 640, 360),
        "vp9 ivf, header says 64x64": with_ivf_header_size(vp9_ivf, folder / "vp9.ivf", 64, 64),
        "vp8 ivf, header says 0x0": with_ivf_header_size(vp8_ivf, folder / "vp8.ivf", 0, 0),
        "vp6 flv": SAMPLES / "vp6f.flv",
        "vp6a flv": SAMPLES / "vp6a.flv",
        "vp6 flv, cropped by 6x3": with_vp6_crop(SAMPLES / "vp6f.flv", folder / "vp6f-cropped.flv", 6, 3),
    }


def junk(path, size=1_100_000, seed=33):
    """Bytes no demuxer recognises; more than libavformat's 1 MiB probe window,
    past which it falls back on guessing the container from the name."""
    Path(path).write_bytes(random.Random(seed).randbytes(size))
    return path


def make_folder(path, names):
    path.mkdir()
    for name in names:
        (path / name).write_text("x")
    return path


def require_ffmpeg_commands():
    if shutil.which("ffmpeg") is None or shutil.which("ffprobe") is None:
        pytest.skip("the ffmpeg and ffprobe commands are needed to make test videos")


def make_media(root):
    """The sample videos, images and folders of the probe and run tests, made under root."""
    sized = make_video(root / "sized.mp4", size="320x240")
    not_media = root / "notes.mp4"
    not_media.write_text("plain text, not a video\n")
    return SimpleNamespace(
        root=root,
        clip_12_9=make_video(root / "clip.mp4", size="64x48", rate=10, seconds=12.9),
        sized=sized,
        rotated_90=make_rotated(sized, root / "rotated90.mp4", 90),
        rotated_180=make_rotated(sized, root / "rotated180.mp4", 180),
        with_audio=make_video(root / "talk.mp4", size="160x120", audio=True),
        audio_only=make_audio(root / "tone.m4a"),
        not_media=not_media,
        images={
            mode: make_image(root / f"image_{mode}.{'jpg' if mode == 'CMYK' else 'png'}", mode) for mode in IMAGE_MODES
        },
        parquet_dir=make_folder(root / "parts", ["p1.parquet", "p2.parquet", "_SUCCESS"]),
        mixed_dir=make_folder(root / "mixed", ["b.json", "a.csv", "c.parquet", "README"]),
        bare_dir=make_folder(root / "bare", ["_SUCCESS", "README", ".hidden"]),
    )
