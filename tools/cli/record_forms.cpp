#include "record_forms.h"

namespace corvane::cli {

const std::vector<RecordKind>& recordKinds()
{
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
