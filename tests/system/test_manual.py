"""What the README and the manual say, tried against the programs."""

import re
import shutil
import subprocess

import pytest

from support.programs import BUILD, ROOT, run_glanth

PLUGIN = ROOT / "tests/system/support/obedient_plugin.py"


def examples():
    for page in [ROOT / "README.md", *sorted(ROOT.glob("docs/*.md"))]:
        blocks = re.findall(r"^ *```toml\n(.*?)^ *```$", page.read_text(), re.MULTILINE | re.DOTALL)
        for number, block in enumerate(blocks, 1):
            yield pytest.param(block, id=f"{page.name}-{number}")


def installed(example, secret_file):
    """The example, with what an installation puts under /usr/local found where this build has it."""
    stand_ins = {
        r'"/usr/local/bin/': f'"{BUILD}/bin/',
        r'"/usr/local/etc/[^"]+"': f'"{secret_file("s" * 32)}"',
        r'"/usr/local/libexec/[^"]+"': f'"/usr/bin/python3", "{PLUGIN}"',
    }
    for path, stand_in in stand_ins.items():
        example = re.sub(path, stand_in, example)
    return example


@pytest.mark.parametrize("example", list(examples()))
def test_example_is_valid_and_draws_no_warning(example, secret_file, tmp_path):
    config = tmp_path / "glanth.toml"
    config.write_text(installed(example, secret_file))

    result = run_glanth("check-config", "--config", config)
    assert (result.returncode, result.stderr) == (0, "")


def test_the_shipped_example_is_valid_once_installed(secret_file, tmp_path):
    config = shutil.copytree(ROOT / "examples", tmp_path / "examples") / "glanth.toml"
    config.write_text(installed(config.read_text(), secret_file))

    result = run_glanth("check-config", "--config", config)
    assert (result.returncode, result.stderr) == (0, "")


STANDARD_LIBRARIES = {"c", "m", "stdc++", "gcc_s"}


def test_client_library_page_names_what_the_library_needs_at_run_time():
    linked = subprocess.run(["ldd", BUILD / "lib" / "libglanth.so"], capture_output=True, text=True, check=True).stdout
    needed = set(re.findall(r"^\s*lib(\S+?)\.so\S* =>", linked, re.MULTILINE)) - STANDARD_LIBRARIES
    page = (ROOT / "docs/client-library.md").read_text()
    sentence = re.search(r"At run time the library needs (.*?)[.:]", page, re.DOTALL)[1]
    assert set(re.findall(r"`lib(\w+)`", sentence)) == needed
