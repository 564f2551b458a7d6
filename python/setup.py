"""The wheel's build: CMake configures the whole source tree with the module
on and the tests, tools and examples off, builds the extension and installs it
with the library into a staging directory; the wheel takes both from there,
beside the package's Python files and stub. The module's build rules stay in
python/CMakeLists.txt alone.

The staging install puts the library in the package directory itself, so the
extension's RPATH is $ORIGIN and the wheel needs nothing outside it."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


def version():
    # The project() line of the top CMakeLists.txt is the one place the version is written.
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(volprofile\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        work = Path(self.build_temp).resolve()
        build, stage = work / "cmake", work / "stage"
        cmake = os.environ.get("CMAKE", "cmake")
        subprocess.run([
            cmake, "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVOLPROFILE_PYTHON=ON",
            "-DVOLPROFILE_TESTS=OFF", "-DVOLPROFILE_TOOLS=OFF", "-DVOLPROFILE_EXAMPLES=OFF",
            "-DVOLPROFILE_INSTALL=ON",
            "-DPython_EXECUTABLE=" + sys.executable,
            "-DCMAKE_INSTALL_PREFIX=" + str(stage),
            # Typed STRING, so that CMake keeps them relative to the prefix.
            "-DVOLPROFILE_PYTHON_INSTALL_DIR:STRING=site",
            "-DCMAKE_INSTALL_LIBDIR:STRING=site/volprofile",
        ], check=True)
        # CMAKE_BUILD_PARALLEL_LEVEL in the environment sets the parallelism.
        subprocess.run([cmake, "--build", str(build), "--target", "volprofile_python"], check=True)
        subprocess.run([cmake, "--install", str(build)], check=True)

        package = stage / "site" / "volprofile"
        cores = list(package.glob("_core.*.so"))
        if len(cores) != 1:
            raise RuntimeError("the CMake install holds %d extension modules, not 1" % len(cores))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(cores[0], target)
        # The library under its soname (libvolprofile.so.N), which the extension
        # records; the other names are symlinks the wheel does not need.
        for lib in package.iterdir():
            if re.fullmatch(r"libvolprofile\.so\.[0-9]+", lib.name):
                shutil.copyfile(lib, target.parent / lib.name)
        # The interactive page Profile.to_html fills in (tools/html_page.html).
        shutil.copyfile(package / "_page.html", target.parent / "_page.html")


setup(
    version=version(),
    packages=["volprofile"],
    package_data={"volprofile": ["*.pyi"]},
    ext_modules=[Extension("volprofile._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
