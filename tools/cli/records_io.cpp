/*
 * Turns the names of a command line into record matrices, judges where a decoded record stops
 * inside its matrix, and writes matrices out again. Names pass through expandInputs to paths,
 * readRecordFile loads a path as a one-row matrix of raw bytes or as a decoded image, and
 * checkEachRecord runs the caller's decoder on each matrix by itself. recordEnd is the shared
 * judge of leftover bytes, for the decoder asked for as well as for the kinds recordKindHint
 * tries. Paths and matrices are parallel vectors, so their order must not change between the
 * steps.
 */
#include "records_io.h"

#include "file_output.h"
#include "record_forms.h"

#include "devkit/record_files.h"
#include "learn/learn_records.h"
#include "platform/process.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

// The image format whose signature starts the bytes, or nullptr: the
// formats the tool reads records from (PNG, TIFF) and a few more that a
// record file may turn out to be.
const char* imageFormat(const std::uint8_t* data, std::size_t size)
{
    // Only the first length bytes of start count; a shorter signature leaves zeros behind it that
    // must not be compared.
    struct Signature {
        const char* name;
        std::size_t length;
        std::uint8_t start[8];
    };
    // TIFF has two entries because its header writes the number 42 in the byte order it announces:
    // II is little-endian, MM big-endian.
    static const Signature kSignatures[] = {{"PNG", 8, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
                                            {"TIFF", 4, {'I', 'I', 42, 0}},
                                            {"TIFF", 4, {'M', 'M', 0, 42}},
                                            {"JPEG", 3, {0xFF, 0xD8, 0xFF}}};
    // The size test comes first, so short or empty input is never read past its end.
    for (const Signature& signature : kSignatures) {
        if (size >= signature.length && std::memcmp(data, signature.start, signature.length) == 0) return signature.name;
    }
    return nullptr;
}

bool isFormat(const std::vector<std::uint8_t>& bytes, const char* name)
{
    const char* format = imageFormat(bytes.data(), bytes.size());
    return format != nullptr && std::strcmp(format, name) == 0;
}

// A JPEG answers false here, so from standard input it stays raw bytes, which recordKindHint can
// still name.
bool hasImageSignature(const std::vector<std::uint8_t>& bytes)
{
    return isFormat(bytes, "PNG") || isFormat(bytes, "TIFF");
}

// The CRC-32 that PNG chunks carry, computed bit by bit without a table; it starts from all ones
// and is inverted at the end.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// PNG stores its numbers with the highest byte first: 00 00 01 02 gives 258. The casts come before
// the shifts because a byte would otherwise promote to a signed int, which a high byte shifted by
// 24 can overflow.
std::uint32_t bigEndian32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

// Why a PNG's chunks are not whole (every chunk inside the bytes with its
// checksum, up to IEND); empty when they are. Checked before decoding, so
// that a cut or damaged file gets one plain reason instead of the decoder's
// own lines.
std::string pngDamage(const std::vector<std::uint8_t>& bytes)
{
    // Chunks start after the 8-byte signature, which the caller has already matched.
    std::size_t at = 8;
    // An empty chunk takes 12 bytes: length, type and checksum of 4 bytes each.
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = bigEndian32(&bytes[at]);
        // The loop condition keeps this subtraction from wrapping, and the test keeps the reads
        // below inside the bytes. With 100 bytes and a chunk at 33, a length up to 55 passes.
        if (length > bytes.size() - at - 12) return "PNG cut short inside a chunk at byte " + std::to_string(at);
        // The checksum covers the type and the data but not the length field, hence length + 4
        // bytes from at + 4.
        if (crc32(&bytes[at + 4], length + 4) != bigEndian32(&bytes[at + 8 + length])) {
            return "PNG damaged: bad checksum of the chunk at byte " + std::to_string(at);
        }
        // Bytes after the end chunk are not looked at.
        if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0) return "";
        at += 12 + length;
    }
    return "PNG cut short at byte " + std::to_string(at) + ", before its end chunk";
}

std::vector<std::uint8_t> readStdin()
{
    // In text mode some systems translate line ends and stop at a 0x1A byte, which would spoil
    // binary records.
    platform::setBinaryMode(stdin);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(stdin)) throw FileError("-", "cannot read standard input: " + systemReason());
    return bytes;
}

// The file opened for reading; FileError with the reason it cannot be.
std::FILE* openForReading(const std::string& path)
{
    std::error_code error;
    // On some systems fopen succeeds on a folder and only the later read fails, so folders are
    // caught first. A missing path is no folder here and gets its reason from fopen.
    if (fs::is_directory(path, error)) throw FileError(path, "is a folder");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw FileError(path, "cannot open: " + systemReason());
    return file;
}

}  // namespace

bool isImagePath(const std::string& path) { return devkit::isImagePath(path); }

// Walks both names together, comparing single bytes until both stand at a digit, then whole digit
// runs. Runs are never converted to integers, so long ones cannot overflow.
bool nameOrderLess(const std::string& a, const std::string& b)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (!digit(a[i]) || !digit(b[j])) {
            // Compared as unsigned, so that bytes above 0x7F sort after ASCII whether or not char
            // is signed.
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
            continue;
        }
        // Two runs of digits: the one of fewer digits without its leading
        // zeros is the smaller number, else the first digit that differs.
        std::size_t endA = i, endB = j;
        while (endA < a.size() && digit(a[endA])) ++endA;
        while (endB < b.size() && digit(b[endB])) ++endB;
        while (i + 1 < endA && a[i] == '0') ++i;
        while (j + 1 < endB && b[j] == '0') ++j;
        // For "b7" and "b12" the runs have 1 and 2 digits, so "b7" comes first.
        if (endA - i != endB - j) return endA - i < endB - j;
        // Between runs of equal length, text order is also number order.
        const int order = a.compare(i, endA - i, b, j, endB - j);
        if (order != 0) return order < 0;
        i = endA;
        j = endB;
    }
    // At least one name is used up here, and it goes first: "ccd" before "ccd2".
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    // Names still equal differ at most in leading zeros. The byte-wise tie-break puts "ccd01"
    // before "ccd1" and keeps the sorted order independent of the order the folder was listed in.
    return a < b;
}

std::vector<std::string> filesInFolder(const std::string& folder, std::error_code& error)
{
    std::vector<std::string> files;
    // When the folder cannot be opened, error is set and the loop has no entries, so the caller
    // must test error before it takes the result for an empty folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code kind;
        // An entry whose type cannot be determined counts as not regular and is left out.
        if (entry.is_regular_file(kind)) files.push_back(entry.path().generic_string());
    }
    std::sort(files.begin(), files.end(), nameOrderLess);
    return files;
}

std::vector<std::string> expandInputs(const std::vector<std::string>& names)
{
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        std::error_code error;
        // A name that does not exist also passes through unchanged; its error comes when it is
        // opened.
        if (name == "-" || !fs::is_directory(name, error)) {
            paths.push_back(name);
            continue;
        }
        const std::vector<std::string> inFolder = filesInFolder(name, error);
        // Tested before the empty case, since a failed listing returns no files either.
        if (error) throw FileError(name, "cannot list the folder: " + error.message());
        if (inFolder.empty()) throw FileError(name, "folder holds no record files");
        paths.insert(paths.end(), inFolder.begin(), inFolder.end());
    }
    return paths;
}

void checkOpens(const std::string& path)
{
    // Standard input is not probed; a failure there shows only when it is read.
    if (isStandardStream(path)) return;
    std::fclose(openForReading(path));
}

std::vector<std::uint8_t> readFileBytes(const std::string& path)
{
    if (isStandardStream(path)) return readStdin();
    std::FILE* file = openForReading(path);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = std::ferror(file) != 0;
    // The reason is taken before fclose, which may overwrite the system's last error.
    const std::string reason = failed ? systemReason() : "";
    std::fclose(file);
    if (failed) throw FileError(path, "cannot read: " + reason);
    return bytes;
}

cv::Mat readRecordFile(const std::string& path)
{
    std::vector<std::uint8_t> bytes = readFileBytes(path);
    // A named file is judged by its ending alone, so PNG bytes under another ending are loaded
    // raw.
    const bool image = isStandardStream(path) ? hasImageSignature(bytes) : isImagePath(path);
    if (image) {
        if (isFormat(bytes, "PNG")) {
            const std::string damage = pngDamage(bytes);
            if (!damage.empty()) throw FileError(path, "not a readable image: " + damage);
        }
        cv::Mat matrix;
        try {
            // Unchanged mode keeps the stored depth and channels; the default would turn a
            // one-channel matrix into three channels.
            matrix = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        } catch (const cv::Exception&) {
        }
        // A decoder that throws and one that returns nothing end in the same error.
        if (matrix.empty()) throw FileError(path, "not a readable image");
        return matrix;
    }
    cv::Mat matrix;
    // An empty file is no error at this point; checkEachRecord decides between a warning and a
    // failure.
    if (bytes.empty()) return matrix;
    // The bytes become the columns of one row, and cv::Mat counts columns in an int.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw FileError(path, "larger than a record matrix can hold");
    }
    matrix.create(1, static_cast<int>(bytes.size()), CV_8UC1);
    std::memcpy(matrix.data, bytes.data(), bytes.size());
    return matrix;
}

// The first file that fails ends the whole read, so a returned vector has one matrix for each
// path, empty ones included.
std::vector<cv::Mat> readRecordFiles(const std::vector<std::string>& paths)
{
    std::vector<cv::Mat> matrices;
    matrices.reserve(paths.size());
    for (const std::string& path : paths) matrices.push_back(readRecordFile(path));
    return matrices;
}

RecordEnd recordEnd(const cv::Mat& matrix, std::size_t end)
{
    RecordEnd at;
    at.end = end;
    const RecordMatrixBytes bytes(matrix);
    at.total = bytes.size();
    // The smallest square that holds the record: 10 bytes give side 4. A total of 16 with six
    // zeros at the end is then padding, while a total of 25 is not, even if its tail is all zero.
    const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(end))));
    if (end < at.total && side * side == at.total) {
        at.squarePadding = std::all_of(bytes.begin() + end, bytes.end(), [](std::uint8_t b) { return b == 0; });
        at.side = side;
    }
    return at;
}

std::string recordEndNote(const std::string& kind, const RecordEnd& end)
{
    std::string line = kind + " record ends at byte " + std::to_string(end.end) + " of " + std::to_string(end.total) +
                       "; " + std::to_string(end.total - end.end) + " bytes left after it";
    // Tested before the plain leftover case, because padding also means that end is below total.
    if (end.squarePadding) {
        line += " (the zero padding of a " + std::to_string(end.side) + " x " + std::to_string(end.side) +
                " square record matrix)";
    } else if (end.end < end.total) {
        line += ", not part of the record";
    }
    return line;
}

// Tries the record decoders first, then the look of a picture, then image signatures; the first
// step that fits gives the hint.
std::string recordKindHint(const cv::Mat& matrix)
{
    if (matrix.empty()) return {};
    const RecordMatrixBytes bytes(matrix);
    // Another kind whose decoder reads the bytes whole.
    std::vector<std::string> fitting;
    for (const RecordKind& kind : recordKinds()) {
        // An exception is the ordinary answer of a decoder that does not fit, so it only moves on
        // to the next kind.
        try {
            ByteReader reader = bytes.reader();
            kind.read(reader);
            if (recordEnd(matrix, reader.offset()).clean()) fitting.push_back(kind.name);
        } catch (const std::exception&) {
        }
    }
    if (!fitting.empty()) {
        std::string names;
        for (std::size_t i = 0; i < fitting.size(); ++i) {
            // Three names join as "a, b or c".
            names += (i == 0 ? "" : i + 1 == fitting.size() ? " or " : ", ") + fitting[i];
        }
        const bool vowel = std::strchr("aeiou", names[0]) != nullptr;
        return std::string("; this looks like ") + (vowel ? "an " : "a ") + names + " record";
    }
    // A picture read from an image file: a record matrix is one channel of bytes.
    if (matrix.type() != CV_8UC1) {
        // elemSize1 is the bytes of one channel, so a 16-bit picture shows 8 * 2 = 16 bits.
        return "; this looks like a picture (" + std::to_string(matrix.cols) + " x " + std::to_string(matrix.rows) +
               " pixels, " + std::to_string(matrix.channels()) + (matrix.channels() == 1 ? " channel" : " channels") +
               " of " + std::to_string(8 * matrix.elemSize1()) + " bits), not a record matrix";
    }
    // An image file read as raw bytes.
    if (const char* format = imageFormat(bytes.begin(), bytes.size())) {
        const bool readable = std::strcmp(format, "JPEG") != 0;
        return std::string("; this looks like a ") + format + " image, not a record matrix" +
               (readable ? " (the matrix of an image is read from a file ending in .png, .tif or .tiff)" : "");
    }
    return {};
}

void checkEachRecord(const std::vector<std::string>& paths, const std::vector<cv::Mat>& matrices,
                     const std::function<void(ByteReader&)>& decode)
{
    // With strict set this throws and ends the loop at the first complaint; otherwise the loop
    // goes on to the next file.
    const auto complain = [](Problem problem) {
        if (messageSettings().strict) throw FileError(std::move(problem));
        warn(problem);
    };
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        if (matrices[i].empty()) {
            complain({paths[i], messageSettings().strict ? "empty, holds no record" : "empty, holds no record (skipped)"});
            continue;
        }
        // Kept outside the try block because the reader that knows the offset lives only inside
        // it.
        std::size_t end = 0;
        try {
            const RecordMatrixBytes bytes(matrices[i]);
            ByteReader reader = bytes.reader();
            decode(reader);
            end = reader.offset();
        } catch (const std::exception& e) {
            // A record that does not decode fails the run with or without strict, unlike leftover
            // bytes.
            Problem problem = decodeProblem(paths[i], e);
            problem.reason += recordKindHint(matrices[i]);
            throw FileError(std::move(problem));
        }
        const RecordEnd at = recordEnd(matrices[i], end);
        if (!at.clean()) {
            const std::string hint = recordKindHint(matrices[i]);
            Problem problem{paths[i], "the record ends at byte " + std::to_string(end) + " of " +
                                          std::to_string(at.total) + "; the bytes after it are not part of it" +
                                          (hint.empty() ? " (another kind of record?)" : hint)};
            problem.offset = static_cast<std::int64_t>(end);
            complain(problem);
        }
    }
}

std::string mixedLearnStages(const std::vector<cv::Mat>& records)
{
    // The set removes repeats and sorts: stages 2, 1, 2 give "1 and 2".
    std::set<std::uint32_t> stages;
    for (const cv::Mat& matrix : records) {
        if (matrix.empty()) continue;
        const RecordMatrixBytes bytes(matrix);
        ByteReader reader = bytes.reader();
        LearnRecord record;
        // Nothing is caught here, so a record that does not decode throws out of this function;
        // check the records first.
        decodeLearnRecord(reader, record);
        stages.insert(record.stage);
    }
    if (stages.size() < 2) return {};
    std::string list;
    for (const std::uint32_t stage : stages) {
        list += (list.empty() ? "" : stage == *stages.rbegin() ? " and " : ", ") + std::to_string(stage);
    }
    return list;
}

cv::Mat squareRecordMatrix(const std::vector<std::uint8_t>& bytes)
{
    return encodeToMatrix(bytes.size(), [&](ByteWriter& writer) { writer.writeBytes(bytes.data(), bytes.size()); });
}

void writeRecordOutput(const std::string& path, const cv::Mat& matrix)
{
    // The stream test comes first, so standard output gets raw bytes and only a named file can
    // become an image.
    if (!isStandardStream(path) && isImagePath(path)) return writeImageWhole(path, matrix);
    const RecordMatrixBytes bytes(matrix);
    writeFileWhole(path, bytes.begin(), bytes.size());
}

}  // namespace corvane::cli
