/*
 * Carries the parts of the record conversion that need more than a plain field copy: matrices,
 * presence bytes and padding. Reading a form appends bytes to the output in call order, and finish
 * comes last because it patches padding into bytes already there.
 */
#include "record_json.h"

namespace corvane::cli {

void RecordToJson::matrix(cv::Mat& m, const char* label)
{
    MatrixHeader header{m.type(), m.cols, m.rows};
    if (r_) {
        // The header as the record holds it (the matrix keeps only the
        // type bits OpenCV knows).
        ByteReader start = *r_;
        // Reads through a copy of the reader, so *r_ still stands at the header when decodeMatrix
        // needs it.
        start.readI32(header.type, label);
        start.readI32(header.width, label);
        start.readI32(header.height, label);
        decodeMatrix(*r_, m, label);
    }
    out_[label] = matrixToJson(m, header);
}

void RecordFromJson::presence(std::uint8_t& v, const char* label)
{
    // The byte as decode shows it, or true and false for hand-written forms.
    if (const Json* member = in_.member(label)) {
        if (member->is_boolean()) {
            v = member->get<bool>() ? 1 : 0;
        } else if (member->is_number_unsigned() && member->get<std::uint64_t>() <= 255) {
            v = static_cast<std::uint8_t>(member->get<std::uint64_t>());
        } else {
            throw JsonFormError(at(label) + ": expected true, false or a byte (0 clear, other values set)");
        }
    }
    append(&v, 1);
}

void RecordFromJson::matrix(cv::Mat& m, const char* label)
{
    MatrixHeader header;
    if (const Json* member = in_.member(label)) matrixFromJson(*member, at(label), m, header);
    append(&header.type, 4);
    append(&header.width, 4);
    append(&header.height, 4);
    // Copies the elements as one run, so m must be continuous; 2 rows of 3 three-byte elements
    // give 18 bytes.
    if (!m.empty()) append(m.data, m.total() * m.elemSize());
}

void RecordFromJson::finish()
{
    std::size_t total = 0;
    for (const PaddingRun& run : padding_) total += run.size;
    if (total == 0) return;
    std::vector<std::uint8_t> bytes(total, 0);
    // One hex string covers all runs in order: with runs of 3 and 4 bytes, its first 3 go to the
    // first run and the next 4 to the second.
    in_.hex("padding", bytes.data(), total);
    std::size_t next = 0;
    for (const PaddingRun& run : padding_) {
        std::copy_n(bytes.data() + next, run.size, out_.data() + run.offset);
        next += run.size;
    }
}

std::string RecordFromJson::countWord(std::size_t n)
{
    static const char* const kWords[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    return n < 10 ? kWords[n] : std::to_string(n);
}

}  // namespace corvane::cli
