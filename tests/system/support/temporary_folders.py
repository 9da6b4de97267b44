"""Removes the temporary folder of each test that did not fail, so that a run keeps only what failing tests left:
pytest keeps the folders of its last three runs, and every test's would otherwise stay with them."""

import os
import shutil

import pytest

FOLDER = pytest.StashKey[object]()
FAILED = pytest.StashKey[bool]()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    report = (yield).get_result()
    if call.when == "setup" and "tmp_path" in getattr(item, "funcargs", {}):
        item.stash[FOLDER] = item.funcargs["tmp_path"]
    if report.failed:
        item.stash[FAILED] = True


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item):
    yield
    # After the teardown, which stops what runs in the folder.
    if FOLDER in item.stash and not item.stash.get(FAILED, False):
        folder = item.stash[FOLDER]
        shutil.rmtree(folder, ignore_errors=True)
        # pytest points a link of the test's name at its latest folder.
        link = folder.with_name(folder.name.rstrip("0123456789") + "current")
        if link.is_symlink() and os.readlink(link) == str(folder):
            link.unlink()
