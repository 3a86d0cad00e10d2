"""Fixtures of the module's tests: the corvane tool, its sample records and
generated boards. ctest passes the programs in the environment
(python/CMakeLists.txt)."""

import json
import os
import subprocess
from pathlib import Path

import pytest

TOOL = os.environ.get("CORVANE_TOOL", "corvane")
BOARDS = os.environ.get("CORVANE_BOARDS", "report_boards")
QUERIER_TIME = os.environ.get("CORVANE_QUERIER_TIME", "corvane_querier_time")


def pytest_configure(config):
    config.addinivalue_line("markers", "speed: figures for BENCHMARKS.md, measured, never asserted on")


def run_tool(*args, cwd=None):
    """The tool's stdout as JSON (None when it prints nothing)."""
    done = subprocess.run([TOOL, "-q", *map(str, args)], cwd=cwd, capture_output=True, check=True)
    return json.loads(done.stdout) if done.stdout.strip() else None


@pytest.fixture(scope="session", autouse=True)
def library_log(tmp_path_factory):
    """The library's log lines go to a file of the session, not below the
    current folder."""
    log = tmp_path_factory.mktemp("log") / "Corvane.log"
    os.environ["JOTRAIL_FILE"] = str(log)
    return log


@pytest.fixture(scope="session")
def samples(tmp_path_factory):
    """The devkit's sample records of one board, as `corvane sample` writes
    them: classify/, defects/, learn/stage1..3/ of .bin files."""
    folder = tmp_path_factory.mktemp("samples")
    run_tool("sample", folder)
    return folder


@pytest.fixture(scope="session")
def png_samples(tmp_path_factory):
    """The same records as square record matrices in .png files."""
    folder = tmp_path_factory.mktemp("png-samples")
    run_tool("sample", folder, "--png")
    return folder


def make_boards(folder, mode, count):
    subprocess.run([BOARDS, mode, str(folder), str(count)], check=True)
    return Path(folder)


@pytest.fixture(scope="session")
def run_of_boards(tmp_path_factory):
    """Six generated boards (board01..board06): board 3's cameras are all
    unusable, board 5's second defect result does not decode."""
    return make_boards(tmp_path_factory.mktemp("run"), "run", 6)


# The kind of the records in each folder of a sample board.
SAMPLE_KINDS = {"classify": "classify", "defects": "defects", "learn": "learn"}


def sample_files(root, suffix=".bin"):
    """(kind, path) of every sample record below root, in name order."""
    return [(SAMPLE_KINDS[path.relative_to(root).parts[0]], path) for path in sorted(root.rglob("*" + suffix))]
