/*
 * Builds the table that maps a kind's name to the functions that decode, read, encode and check
 * its record type. The templates bind one C++ record type into plain function objects, so callers
 * can handle a kind chosen by name at run time. The kinds are built once and then looked up by
 * findRecordKind.
 */
#include "record_forms.h"

#include "record_json.h"

#include "classify/classify_records.h"
#include "learn/learn_records.h"
#include "query/defect_records.h"

namespace corvane::cli {

namespace {

template <class Record>
RecordKind kindOf(const char* name, const char* description)
{
    return {name,
            description,
            [](ByteReader& reader) { return recordToJson<Record>(reader); },
            [](ByteReader& reader) {
                // The record is decoded only for the errors this may throw; it is dropped on
                // return.
                Record record;
                decodeRecord(reader, record);
            },
            [](const Json& form) { return recordFromJson<Record>(form); },
            nullptr};
}

// The kind of a record a collector takes, with the records library's check.
template <class Record>
RecordKind checkedKindOf(const char* name, const char* description)
{
    // Takes the unchecked kind and replaces its null check. The check decodes the bytes afresh, so
    // bytes that do not decode throw instead of returning issues.
    RecordKind kind = kindOf<Record>(name, description);
    kind.check = [](const std::vector<std::uint8_t>& bytes) {
        ByteReader reader(bytes.data(), bytes.data() + bytes.size());
        Record record;
        decodeRecord(reader, record);
        return records::check(record);
    };
    return kind;
}

}  // namespace

RecordKind classifyRecordKind()
{
    return checkedKindOf<ClassifyResult>("classify", "classification record of one camera");
}

RecordKind imageInfoRecordKind()
{
    return kindOf<PCBImageInfo>("imageinfo", "serialized PCBImageInfo, the classification answer");
}

RecordKind defectsRecordKind()
{
    return checkedKindOf<PanelDefectResult>("defects",
                                            "defect result of one inspection result for a panel (PanelDefectResult)");
}

RecordKind learnRecordKind()
{
    return checkedKindOf<LearnRecord>("learn",
                                      "learn record of one camera: stage value, CameraInfo, body of stage 1, 2 or 3");
}

const std::vector<RecordKind>& recordKinds()
{
    // Built on the first call and kept until the program ends, so the pointers findRecordKind
    // hands out stay valid.
    static const std::vector<RecordKind> kinds = {classifyRecordKind(), defectsRecordKind(), learnRecordKind(),
                                                  imageInfoRecordKind()};
    return kinds;
}

const RecordKind* findRecordKind(const std::string& name)
{
    for (const RecordKind& kind : recordKinds()) {
        if (name == kind.name) return &kind;
    }
    return nullptr;
}

}  // namespace corvane::cli
