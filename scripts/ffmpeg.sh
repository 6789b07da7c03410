#!/usr/bin/env bash
# Builds the package's own FFmpeg (libavformat, libavcodec, libavutil) from
# Debian 12's FFmpeg source package, once, and prints the folder that holds it.
#
# The video attributes read media in-process through these libraries; the
# wheels carry them inside the package, so a cluster needs no FFmpeg of its
# own, and the local build and the tests use the very same files.
#
# What is built: LGPL parts only (no GPL or nonfree code), shared libraries
# with a name suffix of our own (libavformat_mypkg.so.59 ...) and symbol
# versions of our own, so they never stand in for, or bind to, a system
# FFmpeg loaded into the same process; the file protocol only; no programs,
# devices, filters, scalers, resamplers, encoders or muxers, no hardware
# acceleration and no assembler; and of demuxers, parsers and decoders only
# those the duration, frame size and bit rate of MP4/MOV, Matroska/WebM, AVI,
# MPEG-TS and FLV files need.
#
# The source is fetched with apt-get through a private apt configuration
# under build/apt (its own sources list with deb-src entries for bookworm
# main and bookworm-security, its own state and cache): the machine's apt
# sources stay untouched. A build is kept until its recipe changes; remove
# build/ffmpeg to fetch the newest source (a fresh clone, as in CI, does).
#
# The result lives in build/ffmpeg/<key>/, where the key is a hash of the
# recipe (configure options and the changes made to the source), so a changed
# recipe builds afresh and an unchanged one is reused. Inside:
#   include/   headers the extension modules compile against
#   libraries.txt  the library files in load order (each after those it needs)
#   ship/      what the package carries: the three libraries under their
#              SONAMEs, FFmpeg's license texts and BUILD.txt (source package,
#              version, configure line)
#
# Usage: scripts/ffmpeg.sh          (prints the folder; builds it when missing)
#        scripts/ffmpeg.sh --key    (prints the folder's key only)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

SUFFIX=_mypkg
# The symbol version nodes (LIBAVFORMAT_59 ...) become LIBAVFORMAT_MYPKG_59:
# a versioned reference of our libraries then matches only our definitions.
VERSION_NODE_TAG=MYPKG
DEMUXERS=mov,matroska,avi,mpegts,flv
PARSERS=h264,hevc,mpeg4video,mpegvideo,h263,vp8,vp9,av1,mjpeg,aac,aac_latm,ac3,mpegaudio,opus,vorbis,flac
DECODERS=h264,hevc,mpeg4,mpeg1video,mpeg2video,h263,flv,vp8,vp9,mjpeg,aac,aac_latm,mp3float,mp2float,ac3,eac3,vorbis,flac,pcm_s16le,pcm_s16be,pcm_s24le,pcm_f32le,pcm_alaw,pcm_mulaw
CONFIGURE_OPTIONS=(
  --build-suffix="$SUFFIX"
  --enable-shared --disable-static
  --disable-gpl --disable-nonfree --disable-version3
  --disable-programs --disable-doc
  --disable-avdevice --disable-avfilter --disable-swscale --disable-swresample --disable-postproc
  --disable-network --disable-autodetect --enable-zlib
  --disable-asm --disable-debug
  --disable-everything
  --enable-protocol=file
  --enable-demuxer="$DEMUXERS"
  --enable-parser="$PARSERS"
  --enable-decoder="$DECODERS"
)
LIBRARIES=(avutil avcodec avformat) # in load order: each needs only those before it

APT_DIR="$ROOT/build/apt"
FFMPEG_DIR="$ROOT/build/ffmpeg"

recipe() {
  printf '%s\n' "source: Debian 12 (bookworm, bookworm-security) source package ffmpeg" \
    "version nodes: LIBAV*_${VERSION_NODE_TAG}_<major>" "${CONFIGURE_OPTIONS[@]}"
}
KEY="$(recipe | sha256sum | cut -c1-16)"
TARGET="$FFMPEG_DIR/$KEY"

if [ "${1:-}" = "--key" ]; then
  echo "$KEY"
  exit 0
fi
if [ -f "$TARGET/.complete" ]; then
  echo "$TARGET"
  exit 0
fi

apt_private() {
  apt-get \
    -o Dir::Etc::SourceList="$APT_DIR/sources.list" \
    -o Dir::Etc::SourceParts="$APT_DIR/sources.list.d" \
    -o Dir::State="$APT_DIR/state" \
    -o Dir::State::status="$APT_DIR/state/status" \
    -o Dir::Cache="$APT_DIR/cache" \
    -o APT::Sandbox::User="$(id -un)" \
    -o Debug::NoLocking=1 \
    "$@"
}

prepare_private_apt() {
  mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/state/lists/partial" "$APT_DIR/cache/archives/partial"
  # The security suite too: apt then picks its newer FFmpeg when there is one.
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main"
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main"
  } >"$APT_DIR/sources.list"
  touch "$APT_DIR/state/status"
}

# Fetches and unpacks the source package (Debian's patches applied) into $1.
fetch_source() {
  local work="$1"
  prepare_private_apt
  apt_private -q update >&2
  mkdir -p "$work/package"
  (cd "$work/package" && apt_private -q source ffmpeg >&2)
  local tree
  tree="$(find "$work/package" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n1)"
  [ -n "$tree" ] || { echo "ffmpeg.sh: apt-get source ffmpeg unpacked nothing" >&2; exit 1; }
  mv "$tree" "$work/source"
  find "$work/package" -mindepth 1 -maxdepth 1 -name '*.dsc' -printf '%f\n' | head -n1 > "$work/source-package"
}

rename_version_nodes() {
  local source="$1" v
  for v in "$source"/libav*/libav*.v; do
    sed -i "s/^LIBAV\([A-Z]*\)_MAJOR/LIBAV\1_${VERSION_NODE_TAG}_MAJOR/" "$v"
  done
}

build() {
  local work="$1"
  (
    cd "$work/source"
    ./configure --prefix="$work/prefix" "${CONFIGURE_OPTIONS[@]}" >"$work/configure.log" 2>&1 ||
      { tail -n 30 "$work/configure.log" >&2; exit 1; }
    make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 30 "$work/make.log" >&2; exit 1; }
    make install >>"$work/make.log" 2>&1
  )
}

# The shipped folder: each library as one real file named by its SONAME (a
# wheel cannot hold symlinks), the license texts, and what was built from what.
assemble_ship() {
  local work="$1" lib soname
  mkdir -p "$work/ship"
  : >"$work/libraries.txt"
  for lib in "${LIBRARIES[@]}"; do
    soname="$(readelf -d "$work/prefix/lib/lib$lib$SUFFIX.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
    cp -L "$work/prefix/lib/lib$lib$SUFFIX.so" "$work/ship/$soname"
    strip --strip-unneeded "$work/ship/$soname"
    echo "$soname" >>"$work/libraries.txt"
  done
  cp "$work/source/LICENSE.md" "$work/ship/LICENSE.md"
  cp "$work/source/COPYING.LGPLv2.1" "$work/ship/COPYING.LGPLv2.1"
  {
    echo "FFmpeg libraries of my_package"
    echo
    echo "Licence: GNU Lesser General Public License 2.1 or later (COPYING.LGPLv2.1, LICENSE.md)."
    echo "Source: Debian source package $(cat "$work/source-package"),"
    echo "  https://sources.debian.org/src/ffmpeg/ and 'apt-get source ffmpeg' on Debian 12."
    echo "Change to the source: the symbol version nodes LIBAV*_<major> of the"
    echo "  libav*/libav*.v files are renamed LIBAV*_${VERSION_NODE_TAG}_<major>."
    echo "Configured with:"
    printf '  %s\n' "${CONFIGURE_OPTIONS[@]}"
  } >"$work/ship/BUILD.txt"
}

WORK=""
cleanup() { [ -z "$WORK" ] || rm -rf "$WORK"; }

main() {
  mkdir -p "$FFMPEG_DIR"
  WORK="$(mktemp -d "$FFMPEG_DIR/.building-XXXXXX")"
  trap cleanup EXIT
  local work="$WORK"
  local started=$SECONDS
  echo "ffmpeg.sh: building FFmpeg ($KEY) into $TARGET" >&2
  fetch_source "$work"
  rename_version_nodes "$work/source"
  build "$work"
  assemble_ship "$work"
  mkdir -p "$work/result"
  mv "$work/prefix/include" "$work/result/include"
  mv "$work/ship" "$work/result/ship"
  mv "$work/libraries.txt" "$work/result/libraries.txt"
  recipe >"$work/result/recipe.txt"
  cp "$work/configure.log" "$work/result/configure.log"
  touch "$work/result/.complete"
  rm -rf "$TARGET"
  mv "$work/result" "$TARGET"
  echo "ffmpeg.sh: built in $((SECONDS - started)) s: $(du -sh "$TARGET/ship" | cut -f1) in $TARGET/ship" >&2
  echo "$TARGET"
}

main
