// The record kinds that `corvane decode` and `corvane encode` know, each with
// its JSON form. decode(encode(form)) gives the same form, and
// encode(decode(bytes)) the same bytes.
#ifndef CORVANE_CLI_RECORD_FORMS_H
#define CORVANE_CLI_RECORD_FORMS_H

#include "corvane/records.h"
#include "foundation/byte_codec.h"
#include "json_form.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::cli {

struct RecordKind {
    const char* name;
    const char* description;
    // Decodes one record from the start of a record matrix's bytes into its
    // JSON form; the reader ends after the record. Throws DecodeError naming
    // the field and offset where it broke.
    std::function<Json(ByteReader&)> decode;
    // The same without making the form: decodes the record and drops it.
    std::function<void(ByteReader&)> read;
    // Encodes a JSON form into the record's bytes. Throws JsonFormError.
    std::function<std::vector<std::uint8_t>(const Json&)> encode;
    // What the collector would refuse or leave out of the record those bytes
    // hold (records::check); empty for a kind no collector takes.
    std::function<std::vector<records::Issue>(const std::vector<std::uint8_t>&)> check;
};

// Every kind, in the order the help lists them.
const std::vector<RecordKind>& recordKinds();
// The kind of that name, or nullptr.
const RecordKind* findRecordKind(const std::string& name);

// Per-subsystem kinds; each runs its record's description with the
// archives of record_json.h.
RecordKind classifyRecordKind();
RecordKind imageInfoRecordKind();
RecordKind defectsRecordKind();
RecordKind learnRecordKind();

}  // namespace corvane::cli

#endif  // CORVANE_CLI_RECORD_FORMS_H
