"""The installed package: imports with only PYTHONPATH set, stubs beside it."""

import ast
import os
import pathlib
import subprocess
import sys
import types

import pytest

import volprofile

SOURCE_DIR = pathlib.Path(os.environ.get("VOLPROFILE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))

CHECK = r"""
import pathlib, sys
import numpy as np
import volprofile
p = volprofile.Profile()
assert p.add_ticks(np.array([5, 6, 5], np.int32), np.array([1.0, 2.0, 3.0])) == 3
assert p.bins()["volume"].tolist() == [4.0, 2.0]
libs = {line.split()[-1] for line in open("/proc/self/maps") if "libvolprofile.so" in line}
print(volprofile._core.__file__)
print(*sorted(libs), sep="\n")
"""


def test_installed_module_imports_with_only_pythonpath(tmp_path):
    build = os.environ.get("VOLPROFILE_BUILD_DIR")
    cmake = os.environ.get("VOLPROFILE_CMAKE", "cmake")
    if not build:
        pytest.skip("VOLPROFILE_BUILD_DIR is not set (run the tests through ctest)")
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = prefix / os.environ["VOLPROFILE_PYTHON_INSTALL_DIR"]
    modules = list(site.glob("volprofile/_core.*.so"))
    assert len(modules) == 1
    assert (site / "volprofile" / "__init__.py").is_file()
    assert (site / "volprofile" / "__init__.pyi").is_file()
    assert (site / "volprofile" / "dask.py").is_file()

    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(site)}   # no LD_LIBRARY_PATH
    out = subprocess.run([sys.executable, "-c", CHECK], env=env, check=True, capture_output=True,
                         text=True, cwd=tmp_path).stdout.split()
    assert pathlib.Path(out[0]) == modules[0]
    # The library comes from the install, not from the build tree.
    assert out[1:] and all(pathlib.Path(lib).resolve().is_relative_to(prefix.resolve())
                           for lib in out[1:]), out


def stub_names():
    tree = ast.parse((SOURCE_DIR / "python" / "volprofile" / "__init__.pyi").read_text())
    names = {"": set()}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            names[""].add(node.name)
        elif isinstance(node, ast.ClassDef):
            names[node.name] = {n.name for n in node.body
                                if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
            names[""].add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names[""].add(node.target.id)
    return names


def test_stub_names_every_class_and_method_with_docstrings():
    stubs = stub_names()
    # Submodules (volprofile.dask once imported) are not names of the stub.
    module_names = {k for k, v in vars(volprofile).items()
                    if not k.startswith("_") and not isinstance(v, types.ModuleType)} | {"__version__"}
    assert hasattr(volprofile, "__version__")
    assert module_names == stubs[""]
    ignored = {"__doc__", "__module__", "__init__", "__repr__"}
    for name in sorted(k for k in stubs if k):  # the classes
        cls = getattr(volprofile, name)
        runtime = set(vars(cls)) - ignored
        assert runtime <= stubs[name] | {"__init__"}, (name, runtime - stubs[name])
        for member in runtime:
            if not member.startswith("__"):
                assert getattr(cls, member).__doc__, f"{name}.{member} has no docstring"
