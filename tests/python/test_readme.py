"""The README's Python example runs as written and prints what its comments say;
the code blocks of the README and docs/*.md are closed."""

import os
import pathlib
import re
import subprocess
import sys

SOURCE_DIR = pathlib.Path(os.environ.get("VOLPROFILE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))


def test_readme_python_example(tmp_path):
    readme = (SOURCE_DIR / "README.md").read_text()
    section = readme.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    expected = [line.split("# -> ", 1)[1] for line in code.splitlines() if "# -> " in line]
    assert expected
    example = tmp_path / "example.py"
    example.write_text(code)
    run = subprocess.run([sys.executable, str(example)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == expected


def test_code_blocks_are_closed():
    """A block opened with ```lang ends at a bare ``` before the next one
    opens: a fence with a language inside a block means one was not closed,
    and everything up to the next fence renders as code."""
    for path in [SOURCE_DIR / "README.md"] + sorted((SOURCE_DIR / "docs").glob("*.md")):
        inside = None
        for number, line in enumerate(path.read_text().splitlines(), 1):
            fence = re.match(r"^\s*```(.*)$", line)
            if not fence:
                continue
            if inside is None:
                inside = number
            else:
                assert fence.group(1).strip() == "", \
                    "%s:%d: a block opens inside the block of line %d" % (path.name, number, inside)
                inside = None
        assert inside is None, "%s:%d: the block is not closed" % (path.name, inside)
