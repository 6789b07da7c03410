"""The wheels a cluster installs: one per supported CPython (3.10, 3.11, 3.12),
their contents and metadata, the C library versions they need, and each one
installed from the file alone into a fresh venv, reading videos with the
FFmpeg it carries."""

import base64
import email.parser
import hashlib
import json
import os
import re
import subprocess
import sys
import zipfile
from importlib import metadata
from pathlib import Path

import pytest

from fakes import MODULES
from packaging.requirements import Requirement
from packaging.version import Version

import my_package
from media_fixtures import ffprobe_expected, ffprobe_facts, make_stream_samples

ROOT = Path(__file__).resolve().parents[2]
TAGS = {"cp310": "3.10", "cp311": "3.11", "cp312": "3.12"}
FFMPEG_FILES = [
    "libavutil_mypkg.so.57",
    "libavcodec_mypkg.so.59",
    "libavformat_mypkg.so.59",
    "LICENSE.md",
    "COPYING.LGPLv2.1",
    "BUILD.txt",
]
# Ubuntu 22.04, the oldest system of a supported Databricks runtime (14.3 LTS).
OLDEST_GLIBC = (2, 35)
OLDEST_GLIBCXX = (3, 4, 30)
MAX_WHEEL_BYTES = 8_000_000
LICENSE_FILES = ["LICENSE", "ffmpeg/COPYING.LGPLv2.1", "ffmpeg/LICENSE.md"]

pytestmark = pytest.mark.slow


def outside_env(**extra):
    """The environment for another interpreter: without this checkout's PYTHONPATH,
    which points at modules built for this interpreter."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return {**env, **extra}


def interpreter(version):
    """Debian's python3 for 3.11; the newest pyenv build for the others (as scripts/build-wheels.sh picks)."""
    if version == "3.11":
        return Path("/usr/bin/python3")
    candidates = sorted(
        Path.home().glob(f".pyenv/versions/{version}.*/bin/python{version}"), key=lambda p: Version(p.parents[1].name)
    )
    assert candidates, f"no CPython {version} under ~/.pyenv/versions"
    return candidates[-1]


@pytest.fixture(scope="module")
def version():
    """The version of this checkout's git state, as the build takes it."""
    return subprocess.run(
        [str(ROOT / "scripts" / "version.sh")], check=True, capture_output=True, text=True
    ).stdout.strip()


@pytest.fixture(scope="module")
def wheels(tmp_path_factory):
    dist = tmp_path_factory.mktemp("dist")
    subprocess.run(
        [str(ROOT / "scripts" / "build-wheels.sh")],
        check=True,
        cwd=ROOT,
        env={**os.environ, "DIST": str(dist)},
        stdout=subprocess.DEVNULL,
    )
    return {w.name.split("-")[2]: w for w in dist.glob("*.whl")}


def test_a_wheel_per_interpreter_with_the_twelve_modules_and_the_packages_ffmpeg(wheels, version):
    assert set(wheels) == set(TAGS)
    for tag, wheel in wheels.items():
        assert wheel.stat().st_size < MAX_WHEEL_BYTES, f"{wheel.name}: {wheel.stat().st_size} bytes"
        entries = zipfile.ZipFile(wheel).infolist()
        assert {e.compress_type for e in entries} == {zipfile.ZIP_DEFLATED}
        names = [e.filename for e in entries]
        package_files = sorted(n for n in names if not n.startswith("my_package-"))
        expected = sorted(
            ["my_package/__init__.py", "my_package/_version.py", "my_package/intake_job.py", "my_package/py.typed"]
            + [f"my_package/{m}.cpython-{tag[2:]}-x86_64-linux-gnu.so" for m in MODULES]
            + [f"my_package/{m}.pyi" for m in MODULES]
            + [f"my_package/_ffmpeg/{f}" for f in FFMPEG_FILES]
        )
        assert package_files == expected
        assert wheel.name.startswith(f"my_package-{version}-{tag}-{tag}-")
        # The job's entry point (deploy/bundle names it).
        (entry_points,) = [n for n in names if n.endswith(".dist-info/entry_points.txt")]
        console_scripts = zipfile.ZipFile(wheel).read(entry_points).decode()
        assert re.search(r"^my_package_intake = my_package\.intake_job:main$", console_scripts, re.M)


def test_the_version_names_the_commit(version):
    commit = subprocess.run(
        ["git", "-C", str(ROOT), "rev-parse", "--short=8", "HEAD"], check=True, capture_output=True, text=True
    ).stdout.strip()
    assert re.fullmatch(rf"\d+\.\d+\.\d+(\.dev\d+\+g{commit}(\.dirty)?)?", version), version
    assert str(Version(version)) == version


def test_the_carried_ffmpeg_is_lgpl_and_says_what_it_was_built_from(wheels):
    with zipfile.ZipFile(wheels["cp311"]) as wheel:
        build = wheel.read("my_package/_ffmpeg/BUILD.txt").decode()
        lgpl = wheel.read("my_package/_ffmpeg/COPYING.LGPLv2.1").decode()
    assert "GNU LESSER GENERAL PUBLIC LICENSE" in lgpl and "Version 2.1" in lgpl
    ffmpeg = Path(
        subprocess.run([str(ROOT / "scripts" / "ffmpeg.sh")], check=True, capture_output=True, text=True).stdout.strip()
    )
    debian_version = (ffmpeg / "source-version").read_text().strip()
    assert f"Debian 12 source package ffmpeg, version {debian_version};" in build
    kept = {f.name: f for f in (ffmpeg / "source").iterdir() if f.name != "SHA256SUMS"}
    for kind in (".dsc", ".orig.tar.xz", ".debian.tar.xz"):
        assert any(name.endswith(kind) for name in kept), kind
    for name, path in kept.items():
        assert f"  {hashlib.sha256(path.read_bytes()).hexdigest()}  {name}\n" in build
    assert "https://snapshot.debian.org/package/ffmpeg/" in build
    for option in (
        "--disable-gpl",
        "--disable-nonfree",
        "--disable-network",
        "--disable-programs",
        "--disable-everything",
        "--build-suffix=_mypkg",
    ):
        assert f"  {option}\n" in build


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def test_the_metadata_names_the_lgpl_part_and_carries_the_license_texts(wheels, version):
    for tag, path in wheels.items():
        dist_info = f"my_package-{version}.dist-info"
        with zipfile.ZipFile(path) as wheel:
            info = email.parser.Parser().parsestr(wheel.read(f"{dist_info}/METADATA").decode())
            assert info["Version"] == version
            assert info["License-Expression"] == "LicenseRef-Proprietary AND LGPL-2.1-or-later"
            assert info.get_all("License-File") == LICENSE_FILES
            assert "License" not in info
            lgpl = wheel.read(f"{dist_info}/licenses/ffmpeg/COPYING.LGPLv2.1")
            assert lgpl == wheel.read("my_package/_ffmpeg/COPYING.LGPLv2.1")
            record = {
                line.split(",")[0]: line.split(",")[1]
                for line in wheel.read(f"{dist_info}/RECORD").decode().splitlines()
            }
            names = set(wheel.namelist())
            assert set(record) == names, tag
            for name in names - {f"{dist_info}/RECORD"}:
                assert record[name] == record_hash(wheel.read(name)), f"{tag} {name}"


def test_runtime_dependencies_have_the_tested_versions_as_lower_bounds(wheels, version):
    with zipfile.ZipFile(wheels["cp311"]) as wheel:
        info = email.parser.Parser().parsestr(wheel.read(f"my_package-{version}.dist-info/METADATA").decode())
    requirements = {Requirement(r).name.lower(): Requirement(r) for r in info.get_all("Requires-Dist")}
    assert set(requirements) == {"msal", "pillow"}
    for name, requirement in requirements.items():
        (bound,) = [s.version for s in requirement.specifier if s.operator == ">="]
        assert Version(bound) == Version(Version(metadata.version(name)).base_version), name


def symbol_versions(library):
    """{"GLIBC": {(2, 34), ...}, "GLIBCXX": {...}}: the versions `library` needs of the C and C++ runtimes."""
    out = subprocess.run(["objdump", "-T", str(library)], check=True, capture_output=True, text=True).stdout
    needed = {"GLIBC": set(), "GLIBCXX": set()}
    for family, version in re.findall(r"\b(GLIBC|GLIBCXX)_(\d+(?:\.\d+)+)\b", out):
        needed[family].add(tuple(int(n) for n in version.split(".")))
    return needed


def test_every_shipped_library_runs_on_ubuntu_22_04(wheels, tmp_path):
    highest = {"GLIBC": (), "GLIBCXX": ()}
    libraries = 0
    for tag, wheel in wheels.items():
        with zipfile.ZipFile(wheel) as archive:
            for name in archive.namelist():
                if ".so" not in name:
                    continue
                libraries += 1
                needed = symbol_versions(archive.extract(name, tmp_path / tag))
                for family, versions in needed.items():
                    highest[family] = max([highest[family], *versions])
                assert max(needed["GLIBC"], default=()) <= OLDEST_GLIBC, f"{tag} {name} needs GLIBC {needed['GLIBC']}"
                assert (
                    max(needed["GLIBCXX"], default=()) <= OLDEST_GLIBCXX
                ), f"{tag} {name}: GLIBCXX {needed['GLIBCXX']}"
    assert libraries == 3 * (len(MODULES) + 3)
    print(f"highest versions needed: GLIBC {highest['GLIBC']}, GLIBCXX {highest['GLIBCXX']}")


@pytest.fixture(scope="module", params=sorted(TAGS))
def installed(request, wheels, tmp_path_factory):
    """(tag, python) of a fresh venv of the tag's interpreter with only the wheel
    installed from its file (no dependencies: the video reading needs none)."""
    tag = request.param
    venv = tmp_path_factory.mktemp(f"venv-{tag}")
    subprocess.run([str(interpreter(TAGS[tag])), "-m", "venv", str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run(
        [str(python), "-m", "pip", "install", "-q", "--no-index", "--no-deps", str(wheels[tag])],
        check=True,
        env=outside_env(),
    )
    return tag, python


FACTS_RUN = """
import importlib, json, sys
for name in sys.argv[1].split(","):
    importlib.import_module("my_package." + name)
import my_package
from my_package.probe import AttributeRetriever

def facts(path):
    r = AttributeRetriever(path[1:], [])
    figures = []
    for operation in (r.fn_video_duration, r.fn_video_frame_dimension, r.fn_video_bit_rate):
        try:
            figures.append(operation())
        except Exception as err:
            figures.append(type(err).__name__)
    return figures

result = {
    "version": my_package.__version__,
    "package": my_package.__file__,
    "facts": {path: facts(path) for path in sys.argv[2:]},
    "mapped": sorted({line.split()[-1] for line in open("/proc/self/maps") if "libav" in line}),
}
print("RESULT", json.dumps(result))
"""


@pytest.fixture(scope="module")
def stream_samples(tmp_path_factory):
    """Raw AV1, IVF and VP6 in FLV: what only the carried FFmpeg's AV1 and VP6 decoders read."""
    return make_stream_samples(tmp_path_factory.mktemp("streams"))


def test_the_installed_wheel_imports_and_reads_videos_with_its_own_ffmpeg(
    installed, container_samples, more_container_samples, stream_samples, version, tmp_path
):
    tag, python = installed
    not_media = tmp_path / "notes.mp4"
    not_media.write_text("plain text, not a video\n")
    samples = {**container_samples, **more_container_samples, **stream_samples}
    paths = [str(p) for p in samples.values()] + [str(not_media)]
    out = subprocess.run(
        [str(python), "-c", FACTS_RUN, ",".join(MODULES), *paths],
        check=True,
        capture_output=True,
        text=True,
        cwd="/",
        env=outside_env(),
    )
    (line,) = [l for l in out.stdout.splitlines() if l.startswith("RESULT ")]
    result = json.loads(line.removeprefix("RESULT "))

    assert result["version"] == version
    package = Path(result["package"]).parent
    assert package.is_relative_to(python.parents[1])
    assert {c: result["facts"][str(p)] for c, p in container_samples.items()} == {
        c: ffprobe_facts(p) for c, p in container_samples.items()
    }
    for more in (more_container_samples, stream_samples):
        assert {c: result["facts"][str(p)] for c, p in more.items()} == {
            c: [f.__name__ if isinstance(f, type) else f for f in ffprobe_expected(p)] for c, p in more.items()
        }
    assert result["facts"][str(not_media)] == [0, "OSError", "OSError"]
    assert result["mapped"] == sorted(str(package / "_ffmpeg" / f) for f in FFMPEG_FILES[:3])


SMOKE_RUN = """
import sys, tempfile, uuid
from pathlib import Path
from local_workspace import create_workspace
from my_package.intake import IntakeRun

catalog = "wheel_" + uuid.uuid4().hex[:8]
config = {"catalog": catalog, "templates": [{
    "fnt_id": 3, "source_system": "crm", "file_template": "orders_", "file_type": "csv",
    "batch_size": 2, "fv_needed": False}]}
with tempfile.TemporaryDirectory() as folder:
    ws = create_workspace(Path(folder) / "ws", catalog=catalog, config=config)
    try:
        for i in range(3):
            ws.land_file(3, f"orders_{i}.csv", "id\\n1\\n")
        with ws.activate():
            IntakeRun("crm", "False", "False", "3", "orders_").validate()
        moved = sorted(p.name for p in Path(f"/Volumes/{catalog}/bronze").rglob("*.csv"))
        print("MOVED", moved, file=sys.stderr)
    finally:
        ws.destroy()
"""


def test_a_complete_local_run(installed):
    tag, python = installed
    env = outside_env(PYTHONPATH=f"{ROOT}:{ROOT / 'local_workspace' / 'shims'}")
    out = subprocess.run([str(python), "-c", SMOKE_RUN], capture_output=True, text=True, cwd="/", env=env)
    assert out.returncode == 0, out.stderr[-3000:]
    assert "MOVED ['orders_0.csv', 'orders_1.csv', 'orders_2.csv']" in out.stderr
