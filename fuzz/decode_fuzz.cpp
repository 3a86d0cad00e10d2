// The tool's decode of every record kind: the first byte picks the kind,
// the rest is the record; a record that decodes is checked as encode checks
// it.
#include "record_forms.h"

#include "foundation/decode_error.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace corvane::cli;
    if (size == 0) return 0;
    const std::vector<RecordKind>& kinds = recordKinds();
    const RecordKind& kind = kinds[data[0] % kinds.size()];
    const std::vector<std::uint8_t> record(data + 1, data + size);
    corvane::ByteReader reader(record.data(), record.data() + record.size());
    try {
        const Json form = kind.decode(reader);
        // The form of a record that decodes encodes to a record with the same
        // form. (Not always the same bytes: a bool byte of 2 reads as true
        // and is written back as 1.)
        const std::vector<std::uint8_t> again = kind.encode(Json::parse(form.dump()));
        corvane::ByteReader second(again.data(), again.data() + again.size());
        if (kind.decode(second) != form || second.remaining() != 0) __builtin_trap();
        // What encode() would refuse or leave out of it: named, never thrown.
        if (kind.check) kind.check(again);
    } catch (const corvane::DecodeError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
