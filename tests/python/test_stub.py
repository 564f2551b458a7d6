"""The stub's parameters against the module's. mypy's stubtest (the ctest
python_stubtest) compares names and kinds, but it cannot see the parameters of
compiled methods; pybind11 writes them into the first docstring line, which
this test compares with the stub: the names, which are keyword-only, and the
defaults."""

import ast
import os
import pathlib
import re

import volprofile

SOURCE_DIR = pathlib.Path(os.environ.get("VOLPROFILE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))


def split_top_level(text):
    # Commas inside brackets (Optional[int], Tuple[int, bool]) do not split.
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def runtime_parameters(func):
    """(name, keyword-only, default) of each parameter pybind11 records, or None
    when the docstring gives no signature or unnamed parameters (argN)."""
    first = (func.__doc__ or "").splitlines()[0] if func.__doc__ else ""
    m = re.fullmatch(r"\w+\((.*)\) -> .*", first)
    if not m:
        return None
    params, kw_only = [], False
    for part in split_top_level(m.group(1)):
        if part == "*":
            kw_only = True
            continue
        name, _, rest = part.partition(":")
        default = rest.partition(" = ")[2]
        if re.fullmatch(r"arg\d+", name):
            return None
        params.append((name, kw_only, ast.literal_eval(default) if default else "<none>"))
    return params


def stub_parameters(node):
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = ["<none>"] * (len(positional) - len(args.defaults)) + \
        [ast.literal_eval(d) for d in args.defaults]
    params = [(a.arg, False, d) for a, d in zip(positional, defaults)]
    params += [(a.arg, True, ast.literal_eval(d) if d is not None else "<none>")
               for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return params


def stub_functions():
    tree = ast.parse((SOURCE_DIR / "python" / "volprofile" / "__init__.pyi").read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, getattr(volprofile, node.name), node
        elif isinstance(node, ast.ClassDef):
            cls = getattr(volprofile, node.name)
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and not any(
                        isinstance(d, ast.Name) and d.id == "property" for d in member.decorator_list):
                    yield f"{node.name}.{member.name}", getattr(cls, member.name), member


def test_stub_parameters_match_the_compiled_methods():
    compared = []
    for name, func, node in stub_functions():
        runtime = runtime_parameters(func)
        if runtime is None:
            continue  # Python-defined (stubtest sees those) or unnamed parameters
        assert stub_parameters(node) == runtime, name
        compared.append(name)
    # The comparison reaches the compiled methods at all.
    assert {"Profile.add_ticks", "Profile.regroup", "Profile.from_bytes", "stored_info"} <= set(compared)
