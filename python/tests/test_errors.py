"""Errors as Python exceptions: malformed records, files and folders, wrong
kinds and types; and hostile records of every kind, which may raise
DecodeError but never crash the interpreter."""

import json
import os
import random
import struct
import subprocess
import warnings
from pathlib import Path

import numpy as np
import pytest

import corvane
from conftest import TOOL, sample_files

COLLECTORS = {
    "classify": [corvane.classify, corvane.classify_serialized],
    "defects": [corvane.query, corvane.query_account],
    "learn": [corvane.learn_stage],
}


def tool_error(kind, path):
    """The field and offset the tool names for a record that does not decode."""
    done = subprocess.run([TOOL, "--json-errors", "decode", kind, str(path)], capture_output=True)
    assert done.returncode == 1
    line = json.loads(done.stderr.decode().splitlines()[-1])
    return line["field"], line["offset"]


def one_record_a_kind(samples, folder):
    """(kind, path): the first record of each kind, the stage-two learn
    record with its histograms, and the classification answer's record."""
    files = sample_files(samples)
    chosen = {kind: path for kind, path in reversed(files)}
    chosen["learn"] = sorted((samples / "learn" / "stage2").iterdir())[0]
    info = folder / "imageinfo.bin"
    info.write_bytes(corvane.encode("imageinfo", corvane.classify(samples / "classify")))
    return [*chosen.items(), ("imageinfo", info)]


def test_cut_records_name_the_field_and_offset_the_tool_names(samples, tmp_path):
    for kind, path in one_record_a_kind(samples, tmp_path):
        data = path.read_bytes()
        for end in sorted({1, len(data) // 3, len(data) // 2, len(data) - 1}):
            cut = tmp_path / f"{path.stem}-{end}.bin"
            cut.write_bytes(data[:end])
            with pytest.raises(corvane.DecodeError) as raised:
                corvane.decode(kind, cut)
            error = raised.value
            assert isinstance(error, ValueError)
            assert (error.field, error.offset) == tool_error(kind, cut), cut
            assert error.path == str(cut) and str(error).startswith(f"{cut}: {error.field} at byte {error.offset}")
            with pytest.raises(corvane.DecodeError) as in_memory:
                corvane.decode(kind, data[:end])
            assert (in_memory.value.field, in_memory.value.offset, in_memory.value.path) == (error.field, error.offset, None)


def test_collectors_name_the_record_that_does_not_decode(samples, tmp_path):
    for kind, collectors in COLLECTORS.items():
        folder = samples / kind
        good = sorted(p for p in folder.rglob("*.bin"))[0]
        cut = tmp_path / f"cut-{kind}.bin"
        cut.write_bytes(good.read_bytes()[:40])
        with pytest.raises(corvane.DecodeError) as alone:
            corvane.decode(kind, cut)
        for collect in collectors:
            with pytest.raises(corvane.DecodeError) as raised:
                collect([good, cut])
            assert (raised.value.path, raised.value.field, raised.value.offset) == (
                str(cut), alone.value.field, alone.value.offset)
            with pytest.raises(corvane.DecodeError, match=r"^records\[1\]: ") as raised:
                collect([good.read_bytes(), cut.read_bytes()])
            assert raised.value.path is None


def test_a_broken_board_of_a_run_names_its_file(run_of_boards):
    broken = run_of_boards / "board05" / "defects" / "result2.bin"
    with pytest.raises(corvane.DecodeError) as raised:
        corvane.query(run_of_boards / "board05" / "defects")
    assert raised.value.path == str(broken)
    assert (raised.value.field, raised.value.offset) == tool_error("defects", broken)


def test_a_result_claiming_too_many_unit_slots_is_refused(samples):
    form = corvane.decode("defects", sorted((samples / "defects").iterdir())[0])
    form["unitCountA"] = 2**64 - 1
    with pytest.raises(corvane.DecodeError, match="unit slots exceed the limit") as raised:
        corvane.query([corvane.encode("defects", form)])
    assert raised.value.field is None and raised.value.offset is None


def test_files_and_folders_the_system_refuses(samples, tmp_path):
    missing = tmp_path / "missing.bin"
    with pytest.raises(FileNotFoundError) as raised:
        corvane.query([samples / "defects", missing])
    assert raised.value.filename == str(missing)
    with pytest.raises(FileNotFoundError):
        corvane.decode("defects", str(missing))
    with pytest.raises(IsADirectoryError) as raised:
        corvane.decode("defects", samples / "defects")
    assert raised.value.filename == str(samples / "defects")
    (tmp_path / "empty").mkdir()
    with pytest.raises(ValueError, match="folder holds no record files"):
        corvane.classify(tmp_path / "empty")
    image = tmp_path / "cut.png"
    image.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(20))
    with pytest.raises(ValueError, match="cut.png: not a readable image"):
        corvane.decode("classify", image)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_a_file_without_read_permission(samples, tmp_path):
    locked = tmp_path / "locked.bin"
    locked.write_bytes(b"x")
    locked.chmod(0)
    with pytest.raises(PermissionError):
        corvane.decode("classify", locked)


def test_a_file_named_dash_is_a_file_not_standard_input(samples, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    Path("-").write_bytes(sorted((samples / "classify").iterdir())[0].read_bytes())
    assert corvane.decode("classify", "-")["cameraId"] == corvane.decode("classify", "./-")["cameraId"]


@pytest.mark.parametrize("call, error, words", [
    (lambda: corvane.decode("panel", b"x"), ValueError, "unknown record kind 'panel': one of classify, defects, learn, imageinfo"),
    (lambda: corvane.encode("panel", {}), ValueError, "unknown record kind"),
    (lambda: corvane.decode("defects", 3), TypeError, "data: expected bytes, a NumPy uint8 array or a path, not int"),
    (lambda: corvane.query([b"", 3.5]), TypeError, "records[1]: expected bytes"),
    (lambda: corvane.query(7), TypeError, "records: expected a list of records"),
    (lambda: corvane.query([np.zeros(4, np.int32)]), TypeError, "not a buffer of format 'i'"),
    (lambda: corvane.learn_write([], 5), TypeError, "root: expected a path"),
    (lambda: corvane.learn_write([], "root\0elsewhere"), ValueError, "root: embedded null byte"),
    (lambda: corvane.query(["records\0.bin"]), ValueError, "records[0]: embedded null byte"),
    (lambda: corvane.decode("defects", b""), corvane.DecodeError, "data: empty, holds no record"),
])
def test_wrong_arguments(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_no_records_collect_the_empty_answers(tmp_path):
    assert corvane.classify([])["valid"] is False
    assert corvane.query([b""]).shape == (0,)
    assert corvane.learn_stage([]) == 0


def mutations(data, rng, count):
    """Hostile variants of a record: cut, bytes flipped, counts and sizes
    overwritten with extreme values, bytes added."""
    extremes = [b"\xff\xff\xff\xff", b"\xff\xff\xff\x7f", b"\x00\x00\x00\x80", b"\x00\x00\x00\x00",
                struct.pack("<f", float("nan")), struct.pack("<f", float("inf")), struct.pack("<f", -1e30)]
    for _ in range(count):
        m = bytearray(data)
        choice = rng.randrange(4)
        if choice == 0:
            m = m[:rng.randrange(len(m))]
        elif choice == 1:
            for _ in range(rng.randint(1, 8)):
                m[rng.randrange(len(m))] = rng.randrange(256)
        elif choice == 2:
            at = rng.randrange(max(1, len(m) - 8))
            m[at:at + 4] = rng.choice(extremes)
            if rng.random() < 0.5:
                m[at + 4:at + 8] = rng.choice(extremes)
        else:
            m += bytes(rng.randrange(256) for _ in range(rng.randint(1, 64)))
        yield bytes(m)


def survive(call):
    """Runs call on hostile input: an answer or DecodeError, nothing else."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", corvane.TrailingBytesWarning)
            call()
    except corvane.DecodeError:
        pass


def test_hostile_records_raise_decode_error_or_answer(samples, tmp_path):
    rng = random.Random(25)
    for kind, path in sample_files(samples):
        data = path.read_bytes()
        for variant in mutations(data, rng, 100):
            survive(lambda: corvane.decode(kind, variant))
            for collect in COLLECTORS[kind]:
                survive(lambda: collect([data, variant]))
            if kind == "learn":
                survive(lambda: corvane.learn_write([variant], tmp_path / "root"))
            survive(lambda: corvane.decode("imageinfo", variant))


def split_frames(data, max_frames=16):
    """The records of a fuzz input: 32-bit little-endian lengths, each
    followed by that many bytes (fuzz/fuzz_input.h)."""
    frames, at = [], 0
    while at + 4 <= len(data) and len(frames) < max_frames:
        (length,) = struct.unpack_from("<I", data, at)
        at += 4
        frames.append(data[at:at + length])
        at += min(length, len(data) - at)
    return frames


KIND_BYTE = ["classify", "defects", "learn", "imageinfo"]  # the decode target's kind byte, as the tool lists them

FUZZ_TARGETS = {
    "decode_fuzz": lambda data: data and corvane.decode(KIND_BYTE[data[0] % 4], data[1:]),
    "querier_fuzz": lambda data: corvane.query(split_frames(data)),
    "classify_fuzz": lambda data: corvane.classify(split_frames(data)),
    "learn_fuzz": lambda data: corvane.learn_stage(split_frames(data)),
}


def fuzz_inputs(limit=400):
    """The corpora, seeds and findings of a fuzz build (./run.sh fuzz), if
    there is one: at most limit inputs a target, chosen alike every run."""
    build = Path(os.environ.get("CORVANE_FUZZ_BUILD", "build-fuzz"))
    for target in FUZZ_TARGETS:
        found = [p for folder in (build / "fuzz-corpus" / target, build / "fuzz-seeds" / target)
                 if folder.is_dir() for p in folder.iterdir()]
        found += sorted((build / "fuzz-findings").glob(target + "-*")) if (build / "fuzz-findings").is_dir() else []
        found.sort()
        yield target, random.Random(target).sample(found, min(limit, len(found)))


def test_fuzz_corpora_raise_decode_error_or_answer():
    inputs = list(fuzz_inputs())
    if not any(files for _, files in inputs):
        pytest.skip("no fuzz build with corpora (./run.sh fuzz)")
    for target, files in inputs:
        for path in files:
            survive(lambda: FUZZ_TARGETS[target](path.read_bytes()))
