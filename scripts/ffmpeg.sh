#!/usr/bin/env bash
# Builds the package's own FFmpeg (libavformat, libavcodec, libavutil) from
# Debian 12's FFmpeg source package, once per source version and recipe, and
# prints the folder that holds it.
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
# acceleration and no assembler; and of demuxers, parsers and decoders those
# the duration, frame size and bit rate of the common video and audio
# containers need (DEMUXERS below; the README lists them). FFmpeg's own AV1
# decoder decodes pictures only with hardware, which this build leaves out;
# it is here because it reads the sequence header, whose frame size is the
# one a raw AV1 stream (OBU, Annex B, IVF) has.
#
# The source is fetched with apt-get through a private apt configuration
# under build/apt (its own sources list with deb-src entries for bookworm
# main and bookworm-security, its own state and cache): the machine's apt
# sources stay untouched. Each run asks Debian (apt-get update of that
# private configuration) for the newest source version:
# - a build of that version with this recipe exists: it is used;
# - an older version's build exists: it is used, with a line saying that a
#   newer source exists and how to build it (--update), so a security update
#   never goes unnoticed and a rebuild is never a surprise;
# - no build exists: the newest source is fetched and built.
# Offline, the newest build made with this recipe is used, with a line
# saying that the check could not be made.
#
# The result lives in build/ffmpeg/<key>/, where the key is a hash of the
# recipe (configure options and the changes made to the source) followed by
# the source version, so a changed recipe or a new source builds afresh and
# an unchanged one is reused. Inside:
#   include/       headers the extension modules compile against
#   libraries.txt  the library files in load order (each after those it needs)
#   source/        the source package's files exactly as Debian published them
#                  (.dsc, original tarball and its signature, Debian tarball)
#   source-version the Debian source version
#   ship/          what the package carries: the three libraries under their
#                  SONAMEs, FFmpeg's license texts and BUILD.txt (source
#                  package and version, each source file's name and SHA-256,
#                  where the exact files stay downloadable, configure line)
#
# Usage: scripts/ffmpeg.sh           (prints the folder; builds it when missing)
#        scripts/ffmpeg.sh --update  (builds the newest Debian source when its build is missing)
#        scripts/ffmpeg.sh --key     (prints the folder's key only)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

SUFFIX=_mypkg
# The symbol version nodes (LIBAVFORMAT_59 ...) become LIBAVFORMAT_MYPKG_59:
# a versioned reference of our libraries then matches only our definitions.
VERSION_NODE_TAG=MYPKG
# Containers: MP4/MOV/3GP/M4A (mov), Matroska/WebM, AVI, MPEG-TS, MPEG-PS
# (VOB, MPG), raw MPEG-1/2 and MPEG-4 video, raw H.264, HEVC, VC-1 and AV1
# streams (obu, av1 Annex B, ivf), FLV, ASF/WMV/WMA, Ogg, WAV/W64, AIFF, CAF,
# MP3, FLAC, raw AAC (ADTS), AC-3/E-AC-3, DTS, AMR, MXF, DV, NUT, RealMedia.
DEMUXERS=mov,matroska,avi,mpegts,mpegps,mpegvideo,m4v,h264,hevc,vc1,obu,av1,ivf,flv,live_flv,asf,ogg,wav,w64,aiff,caf,mp3,flac,aac,ac3,eac3,dts,amr,mxf,dv,nut,rm
PARSERS=h264,hevc,mpeg4video,mpegvideo,h263,vc1,vp3,vp8,vp9,av1,mjpeg,dirac,dvd_nav,aac,aac_latm,ac3,mpegaudio,opus,vorbis,flac,dca,mlp
DECODERS=h264,hevc,mpeg4,mpeg1video,mpeg2video,h263,h263p,flv,msmpeg4v1,msmpeg4v2,msmpeg4v3,wmv1,wmv2,wmv3,vc1,vp3,theora,vp6,vp6a,vp6f,vp8,vp9,av1,mjpeg,dvvideo,rawvideo,aac,aac_latm,mp1float,mp2float,mp3float,ac3,eac3,dca,mlp,truehd,vorbis,opus,flac,wmav1,wmav2,wmapro,amrnb,amrwb,adpcm_ms,adpcm_ima_wav,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_f32le,pcm_u8,pcm_alaw,pcm_mulaw,pcm_dvd,pcm_bluray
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
RECIPE_KEY="$(recipe | sha256sum | cut -c1-16)"

say() { echo "ffmpeg.sh: $*" >&2; }

APT_OPTIONS=(
  -o Dir::Etc::SourceList="$APT_DIR/sources.list"
  -o Dir::Etc::SourceParts="$APT_DIR/sources.list.d"
  -o Dir::State="$APT_DIR/state"
  -o Dir::State::status="$APT_DIR/state/status"
  -o Dir::Cache="$APT_DIR/cache"
  -o APT::Sandbox::User="$(id -un)"
  -o Debug::NoLocking=1
)
apt_private() { apt-get "${APT_OPTIONS[@]}" "$@"; }
apt_cache_private() { apt-cache "${APT_OPTIONS[@]}" "$@"; }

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

# The highest of the Debian versions given one a line (empty for none).
highest_version() {
  local best="" v
  while read -r v; do
    [ -n "$v" ] || continue
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best="$v"; fi
  done
  echo "$best"
}

# The newest FFmpeg source version Debian 12 offers now; empty when the
# archive cannot be reached (an index that failed to download counts as
# unreachable: an old index would make an old version look newest).
newest_source_version() {
  prepare_private_apt
  apt_private -q -o Acquire::Retries=0 -o Acquire::http::Timeout=20 --error-on=any update >/dev/null 2>&1 ||
    return 0
  apt_cache_private showsrc --only-source ffmpeg 2>/dev/null | sed -n 's/^Version: //p' | highest_version
}

# A Debian version as part of a folder name (the epoch's colon would read
# as a path separator in search paths).
folder_key() {
  echo "$RECIPE_KEY-${1//[^A-Za-z0-9.+~-]/_}"
}

is_built() { [ -f "$FFMPEG_DIR/$(folder_key "$1")/.complete" ]; }

# The newest source version already built with this recipe; empty for none.
newest_built_version() {
  local folder
  for folder in "$FFMPEG_DIR/$RECIPE_KEY"-*/; do
    [ -f "$folder.complete" ] && [ -f "${folder}source-version" ] && cat "${folder}source-version"
  done | highest_version
}

# Fetches the source package of version $2 into $1/package (the files as
# published) and unpacks it, Debian's patches applied, into $1/source.
fetch_source() {
  local work="$1" version="$2"
  mkdir -p "$work/package"
  (cd "$work/package" && apt_private -q source "ffmpeg=$version" >&2)
  local tree
  tree="$(find "$work/package" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n1)"
  [ -n "$tree" ] || { say "apt-get source ffmpeg=$version unpacked nothing"; exit 1; }
  mv "$tree" "$work/source"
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

# snapshot.debian.org keeps every version Debian ever published, under an
# address that does not move when the archive moves on.
snapshot_url() {
  local version="$1"
  version="${version//:/%3A}"
  echo "https://snapshot.debian.org/package/ffmpeg/${version//+/%2B}/"
}

# The shipped folder: each library as one real file named by its SONAME (a
# wheel cannot hold symlinks), the license texts, and what was built from what.
assemble_ship() {
  local work="$1" version="$2" lib soname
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
  (cd "$work/package" && find . -maxdepth 1 -type f -printf '%f\n' | sort | xargs sha256sum) >"$work/SHA256SUMS"
  {
    echo "FFmpeg libraries of my_package"
    echo
    echo "Licence: GNU Lesser General Public License 2.1 or later (COPYING.LGPLv2.1, LICENSE.md)."
    echo "Source: Debian 12 source package ffmpeg, version $version; its files (SHA-256):"
    sed 's/^/  /' "$work/SHA256SUMS"
    echo "  The exact files: $(snapshot_url "$version")"
    echo "  (while the version is current also 'apt-get source ffmpeg=$version' on Debian 12)."
    echo "Change to the source: the symbol version nodes LIBAV*_<major> of the"
    echo "  libav*/libav*.v files are renamed LIBAV*_${VERSION_NODE_TAG}_<major>."
    echo "Configured with:"
    printf '  %s\n' "${CONFIGURE_OPTIONS[@]}"
  } >"$work/ship/BUILD.txt"
}

WORK=""
cleanup() { [ -z "$WORK" ] || rm -rf "$WORK"; }

# Builds source version $1 into build/ffmpeg/<key>/.
build_version() {
  local version="$1" target
  target="$FFMPEG_DIR/$(folder_key "$version")"
  mkdir -p "$FFMPEG_DIR"
  WORK="$(mktemp -d "$FFMPEG_DIR/.building-XXXXXX")"
  trap cleanup EXIT
  local work="$WORK"
  local started=$SECONDS
  say "building FFmpeg $version ($RECIPE_KEY) into $target"
  fetch_source "$work" "$version"
  rename_version_nodes "$work/source"
  build "$work"
  assemble_ship "$work" "$version"
  mkdir -p "$work/result"
  mv "$work/prefix/include" "$work/result/include"
  mv "$work/ship" "$work/result/ship"
  mv "$work/libraries.txt" "$work/result/libraries.txt"
  # The source package's files as published, beside the build they made.
  mkdir -p "$work/result/source"
  find "$work/package" -mindepth 1 -maxdepth 1 -type f -exec mv {} "$work/result/source/" \;
  mv "$work/SHA256SUMS" "$work/result/source/SHA256SUMS"
  echo "$version" >"$work/result/source-version"
  recipe >"$work/result/recipe.txt"
  cp "$work/configure.log" "$work/result/configure.log"
  touch "$work/result/.complete"
  rm -rf "$target"
  mv "$work/result" "$target"
  say "built in $((SECONDS - started)) s: $(du -sh "$target/ship" | cut -f1) in $target/ship"
}

# The source version to use (see the top of this file); says why when it is
# not the newest, and fails when there is none.
chosen_version() {
  local mode="$1" newest built
  newest="$(newest_source_version)"
  built="$(newest_built_version)"
  if [ -z "$newest" ]; then
    if [ -z "$built" ]; then
      say "cannot fetch FFmpeg's source: Debian's archive (deb.debian.org) cannot be reached and no earlier build exists"
      exit 1
    fi
    say "could not ask Debian whether a newer FFmpeg source exists (offline?); using the build of $built"
    echo "$built"
  elif is_built "$newest" || [ -z "$built" ] || [ "$mode" = "--update" ]; then
    echo "$newest"
  elif dpkg --compare-versions "$built" gt "$newest"; then
    echo "$built"
  else
    say "Debian has a newer FFmpeg source, $newest (the build in use is of $built);" \
      "scripts/ffmpeg.sh --update builds it, then scripts/setup.sh and scripts/build-wheels.sh use it"
    echo "$built"
  fi
}

main() {
  local mode="${1:-}" version
  case "$mode" in
    "" | --update | --key) ;;
    *) say "unknown option $mode (use --update or --key)"; exit 2 ;;
  esac
  version="$(chosen_version "$mode")"
  if [ "$mode" = "--key" ]; then
    folder_key "$version"
    return
  fi
  is_built "$version" || build_version "$version"
  echo "$FFMPEG_DIR/$(folder_key "$version")"
}

main "$@"
