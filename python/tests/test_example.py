"""docs/python-example.py runs on a run of boards and draws its picture."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("CORVANE_SOURCE", Path(__file__).resolve().parents[2]))


def test_the_example_loads_a_run_and_draws_its_picture(run_of_boards, tmp_path):
    pytest.importorskip("pandas")
    pytest.importorskip("matplotlib")
    out = tmp_path / "run.png"
    done = subprocess.run([sys.executable, str(SOURCE / "docs" / "python-example.py"), str(run_of_boards), str(out)],
                          capture_output=True, text=True, check=True)
    assert "of 5 of 6 boards" in done.stdout
    assert "board05: left out" in done.stderr and "result2.bin" in done.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
