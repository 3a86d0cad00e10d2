"""decode and encode: the tool's JSON forms, round trips over the devkit's
samples, and the Python values encode takes."""

import math
import warnings

import numpy as np
import pytest

import corvane
from conftest import run_tool, sample_files


def test_forms_are_the_tools_and_encode_gives_the_bytes_back(samples):
    files = sample_files(samples)
    assert {kind for kind, _ in files} == {"classify", "defects", "learn"}
    for kind, path in files:
        data = path.read_bytes()
        form = corvane.decode(kind, path)
        assert form == run_tool("decode", kind, path), path
        assert corvane.encode(kind, form) == data, path
        assert corvane.decode(kind, data) == form
        assert corvane.decode(kind, np.frombuffer(data, np.uint8)) == form


def test_png_records_decode_as_their_raw_bytes(samples, png_samples):
    for kind, path in sample_files(png_samples, ".png"):
        raw = samples / path.relative_to(png_samples).with_suffix(".bin")
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # the zero padding of the square matrix is no trailing data
            assert corvane.decode(kind, path) == corvane.decode(kind, raw), path


def test_imageinfo_round_trip_of_the_serialized_answer(samples):
    matrix = corvane.classify_serialized(samples / "classify")
    form = corvane.decode("imageinfo", matrix)
    record = corvane.encode("imageinfo", form)
    padded = record + bytes(matrix.size - len(record))
    assert padded == matrix.tobytes()


def test_encode_takes_python_and_numpy_values():
    form = {"valid": np.bool_(True), "productName": "PX-2041", "productSubName": "TÖP",
            "confidence": np.float32(0.25), "rotate": True, "reservedText": "",
            "reservedValue1": np.int64(-3), "reservedValue2": 2**31 - 1}
    back = corvane.decode("imageinfo", corvane.encode("imageinfo", form))
    assert back == {**form, "valid": True, "confidence": 0.25, "reservedValue1": -3}
    for value, shown in [(math.nan, "NaN"), (math.inf, "Infinity"), (-math.inf, "-Infinity")]:
        assert corvane.decode("imageinfo", corvane.encode("imageinfo", {"confidence": value}))["confidence"] == shown


def test_classify_form_with_numpy_lists(samples):
    path = sorted((samples / "classify").iterdir())[0]
    form = corvane.decode("classify", path)
    lists = [key for key, value in form.items() if isinstance(value, list)]
    as_arrays = {key: np.array(value) if key in lists else value for key, value in form.items()}
    assert corvane.encode("classify", as_arrays) == path.read_bytes()


@pytest.mark.parametrize("form, error, words", [
    ({"colour": 1}, ValueError, "$.colour"),
    ({"confidence": "high"}, ValueError, "$.confidence"),
    ({"reservedValue1": 2**40}, ValueError, "$.reservedValue1"),
    ({"reservedValue1": 2**70}, ValueError, "$.reservedValue1: integer out of range"),
    ({"productName": object()}, TypeError, "$.productName: object has no JSON form"),
    ({"productName": b"PX"}, TypeError, "$.productName"),
    ({1: "one"}, TypeError, "keys must be str"),
    ([], ValueError, ""),
])
def test_encode_refuses_forms_naming_the_member(form, error, words):
    with pytest.raises(error) as raised:
        corvane.encode("imageinfo", form)
    assert words in str(raised.value)


def test_encode_refuses_nesting_deeper_than_any_form():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(ValueError, match="nested deeper"):
        corvane.encode("learn", {"body": deep})


def test_trailing_bytes_warn_unless_they_are_square_padding(samples):
    record = corvane.encode("imageinfo", {"productName": "PX"})
    with pytest.warns(corvane.TrailingBytesWarning, match="ends at byte %d of %d" % (len(record), len(record) + 2)):
        corvane.decode("imageinfo", record + b"\x01\x02")
    with warnings.catch_warnings():
        warnings.simplefilter("error", corvane.TrailingBytesWarning)
        with pytest.raises(corvane.TrailingBytesWarning):
            corvane.decode("imageinfo", record + b"\x01")
        side = math.ceil(math.sqrt(len(record)))
        corvane.decode("imageinfo", record + bytes(side * side - len(record)))
