"""Speed figures of the module (BENCHMARKS.md), printed and never asserted
on: boards a second on 1 and 4 threads, and a panel of about 100,000 final
defects to a DataFrame beside the C++ querier's time on the same records.
Run with `ctest --test-dir build -V -R python_speed`; the figures of
BENCHMARKS.md come from a Release build."""

import os
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import corvane
from conftest import QUERIER_TIME, make_boards

pandas = pytest.importorskip("pandas")
pytestmark = pytest.mark.speed


def best_of(repeats, call):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def analyse(board):
    """The module's work on a board: its classification answer and its
    defects. (pandas.DataFrame() of the defects holds the interpreter's lock
    throughout, so it is left out.)"""
    return corvane.classify(board / "classify"), corvane.query(board / "defects")


def boards_per_second(boards, threads, rounds):
    work = [b for _ in range(rounds) for b in boards]
    with ThreadPoolExecutor(threads) as pool:
        list(pool.map(analyse, boards))  # warm
        took = best_of(3, lambda: list(pool.map(analyse, work)))
    return len(work) / took


@pytest.mark.parametrize("defects", [None, 10_000])
def test_boards_a_second_on_1_and_4_threads(tmp_path, defects):
    if defects is None:
        root = make_boards(tmp_path / "run", "run", 8)
        boards = [b for b in sorted(root.iterdir()) if b.name != "board05"]  # board05 does not decode
        rounds, shape = 12, "generated boards"
    else:
        # The run's classification records beside a panel of about that many final defects.
        root = make_boards(tmp_path / "run", "run", 4)
        boards = []
        for k in range(4):
            board = tmp_path / f"big{k}"
            make_boards(board, "big", defects)
            (board / "classify").symlink_to(root / "board01" / "classify")
            boards.append(board)
        rounds, shape = 2, f"panels of {len(corvane.query(boards[0] / 'defects')):,} final defects"
    one = boards_per_second(boards, 1, rounds)
    four = boards_per_second(boards, 4, rounds)
    print(f"\n[python speed] boards/s, {shape}: 1 thread {one:,.0f}, 4 threads {four:,.0f} "
          f"({four / one:.2f}x; {os.cpu_count()} cores)")


def test_a_100k_defect_panel_to_a_dataframe_beside_the_cpp_querier(tmp_path):
    make_boards(tmp_path, "big", 100_000)
    files = sorted((tmp_path / "defects").iterdir())
    data = [f.read_bytes() for f in files]
    done = subprocess.run([QUERIER_TIME, "5", *map(str, files)], capture_output=True, text=True, check=True)
    cpp_seconds, count = done.stdout.split()
    cpp = float(cpp_seconds)
    frame = pandas.DataFrame(corvane.query(data))
    assert len(frame) == int(count)
    from_bytes = best_of(5, lambda: pandas.DataFrame(corvane.query(data)))
    from_files = best_of(5, lambda: pandas.DataFrame(corvane.query(files)))
    array_only = best_of(5, lambda: corvane.query(data))
    print(f"\n[python speed] panel of {len(frame):,} final defects: C++ querier {cpp * 1e3:.1f} ms; "
          f"to a DataFrame from bytes {from_bytes * 1e3:.1f} ms ({from_bytes / cpp:.2f}x), "
          f"from the file {from_files * 1e3:.1f} ms ({from_files / cpp:.2f}x), "
          f"query() alone {array_only * 1e3:.1f} ms ({array_only / cpp:.2f}x)")
