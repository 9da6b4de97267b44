"""The example configurations of the README and the manual."""

import re

import pytest

from support.programs import BUILD, ROOT, run_glanth

PLUGIN = ROOT / "tests/system/support/obedient_plugin.py"


def examples():
    for page in [ROOT / "README.md", *sorted(ROOT.glob("docs/*.md"))]:
        blocks = re.findall(r"^ *```toml\n(.*?)^ *```$", page.read_text(), re.MULTILINE | re.DOTALL)
        for number, block in enumerate(blocks, 1):
            yield pytest.param(block, id=f"{page.name}-{number}")


@pytest.mark.parametrize("example", list(examples()))
def test_example_is_valid_and_draws_no_warning(example, secret_file, tmp_path):
    stand_ins = {
        r'"/usr/local/bin/': f'"{BUILD}/bin/',
        r'"/usr/local/etc/[^"]+"': f'"{secret_file("s" * 32)}"',
        r'"/usr/local/libexec/[^"]+"': f'"/usr/bin/python3", "{PLUGIN}"',
    }
    for installed, stand_in in stand_ins.items():
        example = re.sub(installed, stand_in, example)
    config = tmp_path / "glanth.toml"
    config.write_text(example)

    result = run_glanth("check-config", "--config", config)
    assert (result.returncode, result.stderr) == (0, "")
