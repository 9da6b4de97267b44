"""Removes the temporary folder of each test that did not fail, and at the end of a session that saw no failure
everything else that the fixtures made there, so that a run keeps only what failing tests left: pytest keeps the
folders of its last three runs, and every test's and fixture's would otherwise stay with them."""

import os
import re
import shutil

import pytest

FOLDER = pytest.StashKey[object]()
FAILED = pytest.StashKey[bool]()


@pytest.fixture
def tmp_path(request, tmp_path):
    """pytest's own, noted for the test that it serves, however it was asked for: a fixture that overrides one of
    the same name asks for it out of sight of the test's own list."""
    request.node.stash[FOLDER] = tmp_path
    return tmp_path


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    report = (yield).get_result()
    if report.failed:
        item.stash[FAILED] = True


def remove_with_link(folder, prefix):
    """pytest points a link of the prefix's name at the latest folder of that prefix."""
    shutil.rmtree(folder, ignore_errors=True)
    link = folder.with_name(prefix + "current")
    if link.is_symlink() and os.readlink(link) == str(folder):
        link.unlink()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item):
    yield
    # After the teardown, which stops what runs in the folder.
    if FOLDER in item.stash and not item.stash.get(FAILED, False):
        # As pytest names the folder: the test's name, cut short, then a number.
        remove_with_link(item.stash[FOLDER], re.sub(r"[\W]", "_", item.name)[:30])


def pytest_sessionfinish(session):
    """After the session's fixtures are torn down. Each worker of pytest-xdist has a folder of its own, and the
    controller sees every worker's failures."""
    factory = getattr(session.config, "_tmp_path_factory", None)
    base = getattr(factory, "_basetemp", None)
    if session.testsfailed or base is None or not base.is_dir():
        return
    for entry in base.iterdir():
        if entry.is_symlink() or not entry.is_dir():
            entry.unlink()
        else:
            shutil.rmtree(entry, ignore_errors=True)
