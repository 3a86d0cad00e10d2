"""The module's answers are the tool's: classify, query and learn on the
sample board and on a generated run of boards, through every data form."""

import filecmp
from concurrent.futures import ThreadPoolExecutor
import os
from pathlib import Path

import numpy as np
import pytest

import corvane
from conftest import run_tool


def f32(value):
    """A float field of the tool's JSON form; "NaN(0x...)" keeps its bits."""
    if isinstance(value, str) and value.startswith("NaN(0x"):
        return np.array([int(value[6:-1], 16)], np.uint32).view(np.float32)[0]
    return np.float32(value)


def tool_rows(answer, dtype):
    """The tool's defects of `corvane query` as rows of query()'s array."""
    rows = []
    for d in answer["defects"]:
        point = lambda p: (f32(p["x"]), f32(p["y"]))
        box = lambda r: (f32(r["x"]), f32(r["y"]), f32(r["width"]), f32(r["height"]))
        a = d["attributes"]
        rows.append((d["id"], a["attr1"], d["type"], d["category"], *point(d["center"]), *box(d["rect"]),
                     d["frameId"], *point(d["frameCenter"]), *box(d["frameRect"]), a["attr2"], a["attr3"], a["attr4"]))
    return np.array(rows, dtype=dtype)


def same_rows(ours, theirs):
    """Equal to the bit, NaNs included."""
    return ours.dtype == theirs.dtype and ours.tobytes() == theirs.tobytes()


def test_classify_and_its_serialized_answer_equal_the_tools(samples, tmp_path):
    folder = samples / "classify"
    info = corvane.classify(folder)
    assert info == run_tool("classify", folder)
    assert info["valid"] and info["productName"] == "PX-2041"
    out = tmp_path / "info.bin"
    run_tool("classify", folder, "--out", out)
    matrix = corvane.classify_serialized(folder)
    assert matrix.dtype == np.uint8 and matrix.ndim == 2 and matrix.shape[0] == matrix.shape[1]
    assert matrix.tobytes() == out.read_bytes()
    assert corvane.decode("imageinfo", matrix) == info


def test_query_rows_are_the_tools_defects_in_order(samples):
    folder = samples / "defects"
    rows = corvane.query(folder)
    answer = run_tool("query", folder)
    assert len(rows) == answer["count"] > 0
    assert same_rows(rows, tool_rows(answer, rows.dtype))


def test_categories_name_the_tools_category_counts(samples):
    folder = samples / "defects"
    names = [c["name"] for c in corvane.CATEGORIES]
    assert [c["value"] for c in corvane.CATEGORIES] == list(range(11))
    counts = dict.fromkeys(names, 0)
    for row in corvane.query(folder):
        counts[names[row["category"]]] += 1
    assert counts == run_tool("query", folder)["categories"]
    assert all(len(c["colour"]) == 7 and c["colour"][0] == "#" for c in corvane.CATEGORIES)


def test_query_takes_a_dataframe_as_it_is(samples):
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame(corvane.query(samples / "defects"))
    assert list(frame.columns) == ["id", "attr1", "type", "category", "cx", "cy", "x", "y", "w", "h", "frame_id",
                                   "frame_cx", "frame_cy", "frame_x", "frame_y", "frame_w", "frame_h",
                                   "attr2", "attr3", "attr4"]
    assert frame["category"].dtype == np.int32 and frame["w"].dtype == np.float32
    areas = (frame["w"] * frame["h"]).tolist()
    assert areas == sorted(areas, reverse=True)


# The records of a folder in every form a records list takes: (folder, its
# files, their bytes) -> records.
DATA_FORMS = {
    "folder as str": lambda folder, files, raw: str(folder),
    "folder as Path": lambda folder, files, raw: folder,
    "folder in a list": lambda folder, files, raw: [folder],
    "file paths": lambda folder, files, raw: [str(f) for f in files],
    "Path objects from a generator": lambda folder, files, raw: (f for f in files),
    "bytes": lambda folder, files, raw: raw,
    "bytearray and memoryview":
        lambda folder, files, raw: [bytearray(r) if i % 2 else memoryview(r) for i, r in enumerate(raw)],
    "uint8 arrays": lambda folder, files, raw: [np.frombuffer(r, np.uint8) for r in raw],
    "strided uint8 arrays": lambda folder, files, raw: [np.repeat(np.frombuffer(r, np.uint8), 2)[::2] for r in raw],
    "with empty data, skipped": lambda folder, files, raw: [b"", *raw, np.zeros(0, np.uint8)],
}


def records_as(form, folder):
    files = sorted(folder.iterdir())
    return DATA_FORMS[form](folder, files, [f.read_bytes() for f in files])


@pytest.mark.parametrize("form", list(DATA_FORMS))
def test_every_data_form_gives_the_same_answer(samples, form):
    expected = corvane.query(samples / "defects")
    assert same_rows(corvane.query(records_as(form, samples / "defects")), expected)
    assert corvane.classify(records_as(form, samples / "classify")) == corvane.classify(samples / "classify")


def test_square_record_matrices_in_png_files_give_the_same_answers(samples, png_samples):
    assert same_rows(corvane.query(png_samples / "defects"), corvane.query(samples / "defects"))
    assert corvane.classify(png_samples / "classify") == corvane.classify(samples / "classify")
    stage = png_samples / "learn" / "stage2"
    assert corvane.learn_stage(stage) == 2


def tree(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


@pytest.mark.parametrize("stage", [1, 2, 3])
def test_learn_writes_the_files_the_tool_writes(samples, tmp_path, monkeypatch, stage):
    folder = samples / "learn" / f"stage{stage}"
    # Both below a root of the same name, should a document name its root.
    (tmp_path / "tool").mkdir()
    (tmp_path / "module").mkdir()
    answer = run_tool("learn", folder, "--root", "root", cwd=tmp_path / "tool")
    monkeypatch.chdir(tmp_path / "module")
    assert corvane.learn_stage(folder) == answer["stage"] == stage
    assert corvane.learn_write(folder, Path("root")) is answer["written"] is True
    ours, theirs = tmp_path / "module" / "root", tmp_path / "tool" / "root"
    assert tree(ours) == tree(theirs) and len(answer["files"]) > 0
    files = [p for p in tree(ours) if (ours / p).is_file()]
    _, mismatch, errors = filecmp.cmpfiles(ours, theirs, files, shallow=False)
    assert mismatch == [] and errors == []


def test_a_folder_goes_in_the_tools_file_order(samples, tmp_path, monkeypatch):
    """Digit runs by value, ccd2 before ccd10: the first camera of state 2,
    whose values the others take, is the tool's."""
    folder = tmp_path / "stage2"
    folder.mkdir()
    for source, name in (("ccd1", "ccd2"), ("ccd2", "ccd10"), ("ccd3", "ccd3")):
        (folder / f"{name}.bin").write_bytes((samples / "learn" / "stage2" / f"{source}.bin").read_bytes())
    monkeypatch.chdir(tmp_path)
    run_tool("learn", folder, "--root", "tool")
    assert corvane.learn_write(folder, "module")
    assert corvane.learn_write([folder / n for n in ("ccd2.bin", "ccd3.bin", "ccd10.bin")], "named")
    for root in ("module", "named"):
        files = [p for p in tree(tmp_path / root) if (tmp_path / root / p).is_file()]
        _, mismatch, errors = filecmp.cmpfiles(tmp_path / root, tmp_path / "tool", files, shallow=False)
        assert files and mismatch == [] and errors == []


def test_learn_records_of_two_stages_collect_nothing(samples, tmp_path):
    mixed = [samples / "learn" / "stage1", samples / "learn" / "stage2"]
    assert corvane.learn_stage(mixed) == 0
    assert corvane.learn_write(mixed, tmp_path) is False
    assert list(tmp_path.iterdir()) == []


def test_every_board_of_a_run_answers_as_the_tool(run_of_boards):
    for board in sorted(run_of_boards.iterdir()):
        assert corvane.classify(board / "classify") == run_tool("classify", board / "classify"), board
        if board.name == "board05":
            continue  # its second result does not decode: test_errors
        rows = corvane.query(board / "defects")
        assert same_rows(rows, tool_rows(run_tool("query", board / "defects"), rows.dtype)), board


def test_threads_give_the_serial_answers(run_of_boards):
    boards = [b for b in sorted(run_of_boards.iterdir()) if b.name != "board05"]

    def answers(board):
        return corvane.classify(board / "classify"), corvane.query(board / "defects").tobytes()

    serial = [answers(b) for b in boards]
    with ThreadPoolExecutor(8) as pool:
        assert list(pool.map(answers, boards * 8)) == serial * 8


def test_query_account_is_the_tools_and_names_every_defect(samples):
    folder = samples / "defects"
    account = corvane.query_account(folder)
    assert account == run_tool("query", folder)["account"]
    assert account["outcome"] == "collected"
    assert account["reported"] == sum(account["dropped"].values()) + account["final"]
    assert account["final"] == len(corvane.query(folder))
    assert [r["fate"] for r in account["results"]].count("withoutSource") == 1


def test_query_account_of_results_whose_unit_counts_differ(samples):
    forms = [corvane.decode("defects", f) for f in sorted((samples / "defects").iterdir())]
    sourced = [form for form in forms if form["sourceId"] != 0]
    sourced[0]["unitCountA"] += 1
    account = corvane.query_account([corvane.encode("defects", form) for form in forms])
    assert account["outcome"] == "layoutDiffers" and account["final"] == account["collected"] == 0
    assert {r["fate"] for r in account["results"]} == {"withoutSource", "unitCountsDiffer"}
    assert account["dropped"]["unitCountsDiffer"] == sum(r["defects"] for r in account["results"]
                                                         if r["fate"] == "unitCountsDiffer")
    assert corvane.query_account([])["outcome"] == "noInput"
