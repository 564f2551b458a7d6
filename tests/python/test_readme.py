"""The README's Python example runs as written and prints what its comments say."""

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
