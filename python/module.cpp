// The Python module corvane: decode and encode records in the tool's JSON
// forms, and run the three collectors on records held in Python, with the
// panel's defects as a NumPy structured array.
#include "errors.h"
#include "json_objects.h"
#include "record_inputs.h"

#include "account_json.h"
#include "json_out.h"
#include "record_forms.h"
#include "records_io.h"

#include "classify/classify_records.h"
#include "corvane/collect.h"
#include "corvane/defect_categories.h"
#include "learn/learn_collector.h"
#include "query/querier.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdio>
#include <optional>

namespace py = pybind11;

namespace corvane::python {

namespace {

using cli::Json;

// One row of query()'s array: a final defect, flat, with its category.
struct DefectRow {
    // All twenty members are four bytes wide, so the struct has no padding and one row takes 80
    // bytes. The order matters twice: query() fills a row by position from a braced list, and the
    // names are listed again where the dtype is registered. Two neighbours of the same type
    // swapped here alone would still compile and would put values under the wrong column.
    std::int32_t id, attr1, type, category;
    float cx, cy, x, y, w, h;
    std::int32_t frame_id;
    float frame_cx, frame_cy, frame_x, frame_y, frame_w, frame_h;
    std::int32_t attr2, attr3, attr4;
};

// corvane.CATEGORIES: the table of the defect categories, one dict per
// DefectTypeName value, indexed by it.
py::tuple categoryTable()
{
    // The tuple starts with empty slots, which the loop fills by category value. The values
    // therefore have to cover 0 to kDefectCategoryCount - 1 once each: a value left out would
    // leave a null slot, and one at or past the count would fall outside the tuple.
    py::tuple table(kDefectCategoryCount);
    for (const DefectCategoryInfo& c : kDefectCategories) {
        // Room for '#', six hex digits and the terminating null, which fits colours up to
        // 0xffffff. The format pads with zeros, so 0xff becomes "#0000ff". The buffer may be
        // reused in each round because storing it in the dict makes a Python str of it at once.
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(c.colour));
        py::dict entry;
        entry["value"] = static_cast<int>(c.value);
        entry["name"] = c.name;
        entry["types"] = c.types;
        entry["colour"] = colour;
        // The slot comes from the value and not from the position in kDefectCategories, so that
        // CATEGORIES[row["category"]] stays right if the table's entries are reordered.
        table[static_cast<std::size_t>(c.value)] = entry;
    }
    return table;
}

// corvane.TrailingBytesWarning, created at import.
PyObject* trailingBytesWarning = nullptr;

// Looks the kind up by name and returns the entry itself, whose decode and encode functions the
// callers then use. Both callers do this before they touch the data, so a misspelt kind is a
// ValueError even when the data is unusable too.
const cli::RecordKind& recordKind(const std::string& name)
{
    const cli::RecordKind* kind = cli::findRecordKind(name);
    if (kind != nullptr) return *kind;
    std::string names;
    // The separator is left out while names is still empty, so two kinds "a" and "b" are listed as
    // "a, b".
    for (const cli::RecordKind& each : cli::recordKinds()) names += (names.empty() ? "" : ", ") + std::string(each.name);
    throw py::value_error("unknown record kind '" + name + "': one of " + names);
}

// Decodes one record of a collector's inputs on its own.
using DecodeOne = void (*)(ByteReader&);

// Only whether decoding throws matters here, so the record is thrown away. The function gives the
// decoder the common DecodeOne signature through which runCollector looks for the failing record.
void decodeClassify(ByteReader& reader)
{
    ClassifyResult record;
    decodeClassifyResult(reader, record);
}

// The check for both query() and queryAccount(), which build their queriers from the same kind of
// record.
void decodeDefects(ByteReader& reader)
{
    PanelDefectResult record;
    decodePanelDefectResult(reader, record);
}

// The check for learnStage() and learnWrite(). Like the other two it touches no Python object,
// because runCollector calls it while the interpreter's lock is released.
void decodeLearn(ByteReader& reader)
{
    LearnRecord record;
    decodeLearnRecord(reader, record);
}

// Runs a collector. When it throws, each record is decoded on its own, as
// the tool checks its inputs, so that the failure names the record and the
// field; one that only the whole set breaks (too many unit slots) is named
// by what (the tool's words).
template <class Run>
auto runCollector(const LoadedRecords& in, DecodeOne decodeOne, const char* what, Run&& run) -> decltype(run())
{
    // On success the records are not decoded a second time; the search below is paid for only
    // after a failure. The callers run this without the interpreter's lock, so run and decodeOne
    // must not touch Python objects, and failures leave as C++ exceptions that become Python ones
    // once the lock is held again.
    try {
        // This also compiles when run returns nothing, as with the lambdas that only emplace a
        // querier or collector, since a void call may be returned from a void function.
        return run();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is itself a std::exception, so it has to be caught first. Otherwise
        // running out of memory would be reported as a record that does not decode.
        throw;
    } catch (const std::exception& e) {
        for (std::size_t i = 0; i < in.matrices.size(); ++i) {
            // An empty matrix holds no record and is not the culprit. It still keeps its index, so
            // for a good, an empty and a bad record the failure is found at i = 2 and takes
            // labels[2].
            if (in.matrices[i].empty()) continue;
            try {
                // The reader is made from bytes, so bytes is a named local declared first and is
                // destroyed after the reader.
                const RecordMatrixBytes bytes(in.matrices[i]);
                ByteReader reader = bytes.reader();
                decodeOne(reader);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& each) {
                // The first failing record in input order is the one reported, even if several are
                // bad. The labels and paths run parallel to the matrices, so the same index names
                // the input; the path is empty for a record that came from a buffer.
                throw decodeFailure(each, in.labels[i], in.paths[i]);
            }
        }
        // Reached only when every non-empty record decodes on its own. The original failure then
        // belongs to the set as a whole, so it goes out under the general words and without a
        // path.
        throw decodeFailure(e, what, std::nullopt);
    }
}

// Works in three steps: take the inputs with the interpreter's lock held, read and decode without
// it, then warn and build the dict with it again. What crosses from the second step to the third
// is a Json and a std::string, neither of them a Python object.
py::object decode(const std::string& kindName, py::object data)
{
    const cli::RecordKind& kind = recordKind(kindName);
    // Declared outside the block below because its destructor releases Python buffers, which needs
    // the interpreter's lock. It must also outlive loaded, whose matrices can lie directly over
    // those buffers.
    const RecordInputs inputs = RecordInputs::fromData(data);
    Json form;
    std::string trailing;
    {
        py::gil_scoped_release release;
        const LoadedRecords loaded = inputs.load();
        // There is exactly one matrix here: fromData takes a single item, and load() throws for a
        // folder instead of expanding it. So front() and paths[0] have an element to refer to.
        const cv::Mat& matrix = loaded.matrices.front();
        const std::string& label = loaded.labels.front();
        // Empty data gets its own failure before the decoder is called, so the message says that
        // there is no record and does not blame its first field.
        if (matrix.empty()) throw DecodeFailure(label + ": empty, holds no record", std::nullopt, 0, loaded.paths[0]);
        const RecordMatrixBytes bytes(matrix);
        ByteReader reader = bytes.reader();
        try {
            form = kind.decode(reader);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw decodeFailure(e, label, loaded.paths[0]);
        }
        // The reader's offset is where the record ended, so this has to follow a successful
        // decode. Whatever lies between that offset and the end of the matrix is judged here.
        const cli::RecordEnd end = cli::recordEnd(matrix, reader.offset());
        // Only the text is prepared here. Issuing the warning can run Python code and has to wait
        // until the lock is held again.
        if (!end.clean()) trailing = label + ": " + cli::recordEndNote(kind.name, end);
    }
    // PyErr_WarnEx returns nonzero when the warning filters turn the warning into an exception.
    // The Python error is then already set, and throwing error_already_set passes it on; the
    // decoded form is dropped in that case.
    if (!trailing.empty() && PyErr_WarnEx(trailingBytesWarning, trailing.c_str(), 1) != 0) {
        throw py::error_already_set();
    }
    return toPython(form);
}

py::bytes encode(const std::string& kindName, py::object form)
{
    const cli::RecordKind& kind = recordKind(kindName);
    // Conversion reads Python objects, so it comes before the lock is released. It also stands
    // outside the try below, so its TypeError or ValueError reaches the caller unchanged.
    const Json json = fromPython(form);
    std::vector<std::uint8_t> bytes;
    {
        py::gil_scoped_release release;
        try {
            bytes = kind.encode(json);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            // Whatever the encoder throws, apart from running out of memory, becomes an
            // InputFailure with the same message, so that callers of encode() meet one kind of
            // error for a form that does not fit.
            throw InputFailure(e.what());
        }
    }
    // The Python object takes a copy, so the vector may go at return. The length is passed
    // explicitly because a record can contain zero bytes, at which a plain C string would end.
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

py::object classify(py::object records)
{
    const RecordInputs inputs = RecordInputs::fromRecords(records);
    Json form;
    {
        py::gil_scoped_release release;
        LoadedRecords loaded = inputs.load();
        // The collector lives only for this one expression inside the lambda. The lambda's deduced
        // return type is a value, so info does not refer into the collector after it is gone.
        const PCBImageInfo info = runCollector(loaded, decodeClassify, "classification records do not decode", [&] {
            return PCBClassifyCollector(loaded.matrices).getPCBImageInfo();
        });
        form = cli::toJson(info);
    }
    return toPython(form);
}

py::array classifySerialized(py::object records)
{
    const RecordInputs inputs = RecordInputs::fromRecords(records);
    cv::Mat matrix;
    {
        py::gil_scoped_release release;
        LoadedRecords loaded = inputs.load();
        matrix = runCollector(loaded, decodeClassify, "classification records do not decode", [&] {
            return PCBClassifyCollector(loaded.matrices).getSerialiedPCBImageInfo();
        });
    }
    // Creating a NumPy array needs the interpreter's lock, so it is done after the block, from a
    // matrix kept outside it. The array takes the matrix's own rows and columns.
    py::array_t<std::uint8_t> square({matrix.rows, matrix.cols});
    // The copy below is a single memcpy and needs rows without gaps between them. A matrix that
    // has gaps is cloned, which packs it; one without is used as it is.
    const cv::Mat continuous = matrix.isContinuous() ? matrix : matrix.clone();
    // total() counts elements, which equals the number of bytes for a matrix of single bytes: a
    // record of 10 bytes sits in a 4 by 4 matrix, and 16 bytes are copied, padding included. An
    // empty matrix is left out because its data pointer may be null.
    if (!continuous.empty()) std::memcpy(square.mutable_data(), continuous.data, continuous.total());
    // The local is an array_t while the function returns a plain array, so the move is written out
    // to hand over the reference instead of counting a second one.
    return std::move(square);
}

py::array query(py::object records)
{
    const RecordInputs inputs = RecordInputs::fromRecords(records);
    // Kept outside the first block because defects holds pointers obtained from the querier. It
    // has to live until the last row has been copied, and is reset only after that loop. The
    // optional allows it to be built later, inside the lambda, without the lock.
    std::optional<PCBPanelResultQuerier> querier;
    std::vector<const PCBDefectBase*> defects;
    {
        py::gil_scoped_release release;
        const LoadedRecords loaded = inputs.load();
        runCollector(loaded, decodeDefects, "defect results rejected", [&] { querier.emplace(loaded.matrices); });
        defects = querier->getAllDefectBasicInfos();
    }
    // The number of rows is known only after the querier has run, and allocating the array needs
    // the lock. Hence the lock is released, taken back for this step, and released again for the
    // copying.
    py::array_t<DefectRow> rows(static_cast<py::ssize_t>(defects.size()));
    // The raw pointer is taken while the lock is held. Writing through it without the lock is
    // possible because no other Python code has a reference to rows yet.
    DefectRow* row = rows.mutable_data();
    {
        py::gil_scoped_release release;
        // Rows follow the order of defects, so row 0 is the first defect of the querier's list.
        // The braced list fills DefectRow by position and must keep its order; category is the one
        // value worked out here, the others are copied from the defect.
        for (const PCBDefectBase* d : defects) {
            *row++ = {d->id,
                      d->attr1,
                      d->type,
                      static_cast<std::int32_t>(PCBPanelResultQuerier::getDefectTypeName(d)),
                      d->center.x,
                      d->center.y,
                      d->rect.x,
                      d->rect.y,
                      d->rect.width,
                      d->rect.height,
                      d->frameId,
                      d->frameCenter.x,
                      d->frameCenter.y,
                      d->frameRect.x,
                      d->frameRect.y,
                      d->frameRect.width,
                      d->frameRect.height,
                      d->attr2,
                      d->attr3,
                      d->attr4};
        }
        querier.reset();  // a large panel's records are freed without the lock too
    }
    return std::move(rows);
}

py::object queryAccount(py::object records)
{
    const RecordInputs inputs = RecordInputs::fromRecords(records);
    Json form;
    {
        py::gil_scoped_release release;
        const LoadedRecords loaded = inputs.load();
        // The querier can live inside the block here, unlike in query(), because its account is
        // turned into a Json of its own before the block ends and nothing points back into it.
        std::optional<PCBPanelResultQuerierImpl> querier;
        runCollector(loaded, decodeDefects, "defect results rejected", [&] { querier.emplace(loaded.matrices); });
        form = cli::accountJson(querier->account);
        querier.reset();
    }
    return toPython(form);
}

int learnStage(py::object records)
{
    const RecordInputs inputs = RecordInputs::fromRecords(records);
    // Stays in force to the end of the function, since the result is a plain int. Locals are
    // destroyed in reverse order, so the lock is taken back before inputs, declared above,
    // releases its buffers. Moving inputs below this line would release them without the lock.
    py::gil_scoped_release release;
    const LoadedRecords loaded = inputs.load();
    return runCollector(loaded, decodeLearn, "learn records do not decode",
                        [&] { return PCBLearnCollectorImpl(loaded.matrices).collectedStage(); });
}

bool learnWrite(py::object records, py::object rootPath)
{
    const RecordInputs inputs = RecordInputs::fromRecords(records);
    // Read while the lock is still held, because it may call the object's __fspath__. The result
    // is a std::string without null bytes, so root.c_str() below gives the whole path.
    const std::string root = pathArgument(rootPath, "root");
    py::gil_scoped_release release;
    const LoadedRecords loaded = inputs.load();
    std::optional<PCBLearnCollector> collector;
    runCollector(loaded, decodeLearn, "learn records do not decode", [&] { collector.emplace(loaded.matrices); });
    // Writing happens outside runCollector on purpose of order: an exception thrown while writing
    // is not taken for a bad record and does not start the search through the inputs. The optional
    // keeps the collector alive from the lambda to this call.
    return collector->write(root.c_str());
}

const char* const kModuleDoc = R"(Corvane's result collection for analysis in Python.

The library's three collectors and the corvane tool's record forms, on
records held in Python: decode() and encode() a record in its JSON form,
classify() a board, query() a panel's defects as a NumPy structured array
(pandas.DataFrame(corvane.query(folder)) gives a table) and query_account()
what the querier left out of them and why, learn_stage() and
learn_write() a learning stage.

Records. The collectors take records: a list, tuple or other iterable of
items, or a single item, where an item is
  - bytes (or bytearray, memoryview) holding a record, or a NumPy uint8
    array holding it (a square record matrix, say);
  - a path (str or os.PathLike) to a record file: raw record bytes (any
    ending), or a lossless .png/.tif/.tiff image of a record matrix;
  - a path to a folder: the files in it, in name order, as the corvane
    tool reads a folder.
Empty data holds no record; the collectors skip it, as they skip an empty
matrix.

Errors. A record that does not decode raises DecodeError (a ValueError)
naming the input, the field and its byte offset. A file or folder that
cannot be read raises the OSError of its reason (FileNotFoundError,
IsADirectoryError, PermissionError), with the path as .filename. An
unknown record kind, a JSON form that describes no record or an empty
folder raise ValueError; data of another type raises TypeError.

Threads. Every function releases the interpreter's lock while it reads
files, decodes and collects: threads over boards (ThreadPoolExecutor) run
in parallel.

Categories. CATEGORIES holds the defect categories (DefectTypeName) by
value: CATEGORIES[row["category"]] is a dict with value, name
("DefectCategory3"), types (the type codes, for people) and colour
("#rrggbb", as the tool's pictures and review page draw the category).

Log. The library logs to DebugMessage/Corvane.log below the current
folder; the environment variable JOTRAIL_FILE, when set, names another
file.)";

const char* const kDecodeDoc = R"(decode(kind, data) -> dict

Decodes one record into its JSON form, the one `corvane decode KIND FILE`
prints.

kind: "classify" (a camera's classification record), "defects" (a defect
      result of a panel), "learn" (a camera's learn record) or "imageinfo"
      (a serialized PCBImageInfo).
data: bytes or a NumPy uint8 array holding the record, or the path of a
      record file (not a folder).

The dict has one member per field, in encoded order; parts, nested records
and blocks are dicts, lists are lists. Texts that are not UTF-8 appear as
{"hex": "..."}, float fields as the float that reads back to the same
32-bit value, and non-finite numbers as the strings "NaN", "Infinity" and
"-Infinity". encode(kind, decode(kind, data)) gives the record's bytes
back.

Bytes after the record that are not the zero padding of a square record
matrix (a record of another kind, say) give a TrailingBytesWarning.

Raises DecodeError when the record does not decode (also for empty data),
ValueError for an unknown kind, FileNotFoundError and the other OSErrors
for a file that cannot be read.)";

const char* const kEncodeDoc = R"(encode(kind, form) -> bytes

Encodes a record from its JSON form (a dict, as decode() returns it) into
its bytes, as `corvane encode KIND FILE` does. Missing members take the
record's defaults; a member that no field takes is an error. Besides the
form's own values, float('nan') and float('inf') and NumPy arrays and
scalars are taken.

Raises ValueError for an unknown kind or a form that describes no such
record (naming the member, "$.body.colour: ..."), TypeError for a value
that has no JSON form.)";

const char* const kClassifyDoc = R"(classify(records) -> dict

Runs the classification collector (PCBClassifyCollector) on the
classification records of a board's cameras and returns its PCBImageInfo,
as `corvane classify` prints it: valid, productName, productSubName,
confidence, rotate, reservedText, reservedValue1, reservedValue2.

records: see the module's help; a folder means its record files.
Raises DecodeError naming the record that does not decode.)";

// The zeros after the record are the padding that decode() accepts: a record of 10 bytes comes
// back as a 4 by 4 matrix with 6 zeros at the end, and decoding that gives no
// TrailingBytesWarning.
const char* const kClassifySerializedDoc = R"(classify_serialized(records) -> numpy.ndarray

Runs the classification collector like classify() and returns its answer
serialized: the square uint8 record matrix that getSerialiedPCBImageInfo
hands out (side ceil(sqrt(n)) for a record of n bytes, zeros after it), as
`corvane classify --out` writes it. decode("imageinfo", matrix) reads it.)";

// The field list describes the DefectRow columns by name, order and type, so a change to the
// struct, to the row filling in query() or to the dtype registration has to be carried over here.
const char* const kQueryDoc = R"(query(records) -> numpy.ndarray

Runs the panel defect querier (PCBPanelResultQuerier) on the defect
results of one panel and returns its final defects, one row each in the
querier's order (largest box first; row k is getDefectBasicInfoById(k + 1)),
as a structured array that pandas takes as it is:

    pandas.DataFrame(corvane.query("board/defects"))

Fields (int32 unless noted):
  id                  the defect's number, given in type order before the
                      list was ordered by area
  attr1               the first attribute
  type                the defect type code (0 to 42)
  category            its DefectTypeName (0 to 10)
  cx, cy              the centre (float32)
  x, y, w, h          the box, rect: x, y, width, height (float32)
  frame_id            the frame it was found in
  frame_cx, frame_cy  the centre in the frame (float32)
  frame_x, frame_y, frame_w, frame_h   the box in the frame (float32)
  attr2, attr3, attr4 the other attributes

A panel whose results the querier cannot use (none with a source,
different unit layouts) gives no rows, as the querier answers no defect.
Raises DecodeError naming the result that does not decode.)";

// The keys come from cli::accountJson, not from code in this module, so this text has to follow
// that form. As an example of the sum, 10 reported defects with 3 merged and 1 suppressed leave 6
// final ones.
const char* const kQueryAccountDoc = R"(query_account(records) -> dict

Runs the panel defect querier on the defect results of one panel, as
query() does, and returns its account of them: what became of every input
and why each defect of the records that is not among the final ones was
left out, as `corvane query` prints it under "account". Every defect of the
records is final or counted under exactly one reason:
reported == sum(dropped.values()) + final.

Keys:
  outcome       "collected", or why nothing was: "noInput",
                "noSourcedResult" (no result with a source),
                "layoutDiffers" (the results carry different unit counts)
  inputs        the records given, empty ones included
  emptyInputs   the empty ones, skipped
  results       one dict per record that holds a result, in input order:
                input (its position among the records), sourceId, defects
                (its defect records), fate ("kept", "withoutSource",
                "unitCountsDiffer")
  reported      the defect records of all results
  dropped       defects by reason, every reason present (0 when none):
                withoutSource      the result has sourceId 0
                unitCountsDiffer   the results' unit counts differ
                unitNotPresent     the unit is not marked present
                unitOutsideSlots   the unit's index has no slot
                slotGivenAgain     a later unit of the same index took the slot
                secondBList        a group's moreDefectsB, never collected
                typeOutside        a type code outside 0 to 42
                mergedOverlapping  merged into an overlapping box of its type
                mergedNear         merged into a nearby defect of its type
                suppressed         dropped near a defect of a higher-priority
                                   type
  collected     the defects sorted into the type buckets before merging
  final         the defects after merging (len(query(records)))
  mergeType     the merge type of the result with the lowest sourceId
  distanceMergeRan, suppressionRan  whether the distance merge and the
                priority suppression ran (the overlap merge always does)
  priorityListError  True when its priority list held a type code without a
                bucket, so that no suppression ran
  unitsWithoutSlot   the present units skipped for an index without a slot:
                input, kind ("A", "B", "C"), index, unitCount

    pandas.Series(corvane.query_account("board/defects")["dropped"])

Raises DecodeError naming the result that does not decode.)";

const char* const kLearnStageDoc = R"(learn_stage(records) -> int

Runs the learn collector on the learn records of a board's cameras and
returns the stage they make, 1 to 3, or 0 when they do not make one
collected stage (no record, records of several stages, records the stage
cannot use; the library logs why, in lines beginning "error: ").
Raises DecodeError naming the record that does not decode.)";

const char* const kLearnWriteDoc = R"(learn_write(records, root) -> bool

Runs the learn collector (PCBLearnCollector) on the learn records of a
board's cameras and writes the collected stage below the folder root (str
or os.PathLike), as `corvane learn --root` does: the stage folder
root/Learn/<board>/<side>/StageN and its fresh data1 folder, one JSON
document per camera, and for stage two the histogram images.

Returns True when every file was written; False when no stage was
collected or a file could not be written (the library logs why; a JSON
document it cannot save also gets its line "save PATH failed!" on the
process's standard output).
Raises DecodeError naming the record that does not decode.)";

}  // namespace

}  // namespace corvane::python

PYBIND11_MODULE(corvane, module)
{
    using namespace corvane::python;
    // Each docstring opens with its signature.
    py::options options;
    // The setting lasts as long as the options object lives, so it has to be made before the
    // functions are defined below. Without it pybind11 would put a generated signature in front of
    // each docstring that already has one.
    options.disable_function_signatures();
    module.doc() = kModuleDoc;
    module.attr("__version__") = CORVANE_VERSION;
    module.attr("CATEGORIES") = categoryTable();
    registerErrors(module);
    // Deriving it from UserWarning lets the ordinary warning filters apply to it. The call returns
    // a new reference, which the static pointer keeps for decode() to use.
    trailingBytesWarning = PyErr_NewExceptionWithDoc(
        "corvane.TrailingBytesWarning",
        "decode() found bytes after the record that are not the zero padding of a square record matrix.\n"
        "warnings.simplefilter('error', corvane.TrailingBytesWarning) makes them an error, as the tool's --strict.",
        PyExc_UserWarning, nullptr);
    // A null result means that Python has already set an error; throwing it makes the import fail
    // with that error before the pointer is used.
    if (trailingBytesWarning == nullptr) throw py::error_already_set();
    // add_object takes a reference of its own for the module, so the static pointer stays valid
    // even if a script deletes the attribute.
    module.add_object("TrailingBytesWarning", py::handle(trailingBytesWarning));

    // Has to run before query() first creates an array of DefectRow, since pybind11 looks up the
    // registered layout then and throws if there is none. The member names given here become the
    // NumPy field names, so renaming one changes the column that scripts see.
    PYBIND11_NUMPY_DTYPE(DefectRow, id, attr1, type, category, cx, cy, x, y, w, h, frame_id, frame_cx, frame_cy,
                         frame_x, frame_y, frame_w, frame_h, attr2, attr3, attr4);

    // The names given to py::arg are the keywords a Python caller may use, as in
    // decode(kind="learn", data=path). They are part of the interface, so renaming one breaks such
    // calls even though the C++ parameter names are free to differ.
    module.def("decode", &decode, py::arg("kind"), py::arg("data"), kDecodeDoc);
    module.def("encode", &encode, py::arg("kind"), py::arg("form"), kEncodeDoc);
    module.def("classify", &classify, py::arg("records"), kClassifyDoc);
    module.def("classify_serialized", &classifySerialized, py::arg("records"), kClassifySerializedDoc);
    module.def("query", &query, py::arg("records"), kQueryDoc);
    module.def("query_account", &queryAccount, py::arg("records"), kQueryAccountDoc);
    module.def("learn_stage", &learnStage, py::arg("records"), kLearnStageDoc);
    module.def("learn_write", &learnWrite, py::arg("records"), py::arg("root"), kLearnWriteDoc);
}
