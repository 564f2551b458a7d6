"""The wheel: python/pyproject.toml builds it from a copy of the checkout with
no network and no build isolation, and the package installed from it, with
pip's --target or into a virtual environment that sees the system's packages
(the two ways docs/python.md gives, since Debian's pip refuses to install into
the system's Python), imports and works."""

import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

SOURCE_DIR = pathlib.Path(os.environ.get("VOLPROFILE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))

CHECK = r"""
import numpy as np
import importlib.metadata
import volprofile
assert importlib.metadata.distribution("volprofile-exact").version == volprofile.__version__
p = volprofile.Profile()
assert p.add_ticks(np.array([5, 6, 5], np.int32), np.array([1.0, 2.0, 3.0])) == 3
assert p.bins()["volume"].tolist() == [4.0, 2.0]
assert volprofile.Profile.from_bytes(p.to_bytes()).bins().tolist() == p.bins().tolist()
libs = {line.split()[-1] for line in open("/proc/self/maps") if "libvolprofile.so" in line}
print(volprofile.__file__)
print(*sorted(libs), sep="\n")
"""


def copy_checkout(dest):
    # Build trees and the files a wheel build leaves behind stay out of the copy.
    def ignore(directory, names):
        top = pathlib.Path(directory) == SOURCE_DIR
        return {n for n in names
                if n in (".git", "__pycache__") or n.endswith(".egg-info")
                or (top and n.startswith("build"))
                or (n == "build" and pathlib.Path(directory).name == "python")}
    shutil.copytree(SOURCE_DIR, dest, ignore=ignore, symlinks=True)


def run(args, **kwargs):
    # The build's own output is shown only when a step fails.
    r = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert r.returncode == 0, "%s failed:\n%s\n%s" % (args[:4], r.stdout[-4000:], r.stderr[-4000:])
    return r.stdout


def test_wheel_builds_offline_and_installs(tmp_path):
    src = tmp_path / "src"
    copy_checkout(src)
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("VOLPROFILE_JOBS", "4"))
    env.pop("PYTHONPATH", None)
    dist = tmp_path / "dist"
    run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
         "-w", str(dist), str(src / "python")], env=env, cwd=tmp_path)
    wheels = list(dist.glob("volprofile_exact-*.whl"))
    assert len(wheels) == 1, wheels
    names = set(zipfile.ZipFile(wheels[0]).namelist())
    for expected in ("volprofile/__init__.py", "volprofile/__init__.pyi", "volprofile/dask.py"):
        assert expected in names, (expected, sorted(names))
    assert any(n.startswith("volprofile/_core.") and n.endswith(".so") for n in names), sorted(names)
    assert any(n.startswith("volprofile/libvolprofile.so.") for n in names), sorted(names)

    site = tmp_path / "site"
    run([sys.executable, "-m", "pip", "install", "--no-index", "--no-deps", "--target", str(site),
         str(wheels[0])], env=env, cwd=tmp_path)
    run_env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(site)}  # no LD_LIBRARY_PATH
    out = run([sys.executable, "-c", CHECK], env=run_env, cwd=tmp_path).split()
    assert pathlib.Path(out[0]).resolve() == (site / "volprofile" / "__init__.py").resolve()
    # The library is the wheel's own copy, not the build tree's or the system's.
    assert out[1:] and all(pathlib.Path(lib).resolve().is_relative_to(site.resolve())
                           for lib in out[1:]), out

    # A virtual environment over the system's packages (NumPy comes from there).
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], env=env, cwd=tmp_path)
    python = str(venv / "bin" / "python")
    run([python, "-m", "pip", "install", "--no-index", "--no-deps", str(wheels[0])], env=env, cwd=tmp_path)
    out = run([python, "-c", CHECK], env={"PATH": "/usr/bin:/bin"}, cwd=tmp_path).split()
    assert pathlib.Path(out[0]).resolve().is_relative_to(venv.resolve()), out
    assert out[1:] and all(pathlib.Path(lib).resolve().is_relative_to(venv.resolve()) for lib in out[1:]), out
