// Resource bounds of the three collectors on crafted records. A count that
// claims more than the record's bytes can hold is refused before anything
// is allocated for it; a count that the bytes do hold, packed as densely as
// the encoding allows, costs memory in proportion to the bytes. Either way
// construction is quick and its peak heap use stays within a small multiple
// of the input size. The heap is measured by counting_allocator.cpp.
#include "bounds/counting_allocator.h"
#include "corvane/collect.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kHugeCount = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kHugeLength = std::uint64_t{1} << 40;
// The bytes of the dense records: enough that the multiple shows, few enough
// for a quick test under the sanitizers too.
constexpr std::size_t kDenseBytes = std::size_t{256} << 10;

// Little-endian record bytes, written field by field.
class Record {
public:
    Record& u8(std::uint8_t v) { return raw(&v, 1); }
    Record& i32(std::int32_t v) { return raw(&v, 4); }
    Record& u32(std::uint32_t v) { return raw(&v, 4); }
    Record& u64(std::uint64_t v) { return raw(&v, 8); }
    Record& f64(double v) { return raw(&v, 8); }
    Record& zeros(std::size_t n)
    {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    Record& text(const std::string& s) { return u64(s.size()).raw(s.data(), s.size()); }
    // A string whose count claims more than follows.
    Record& textClaiming(std::uint64_t length) { return u64(length); }
    Record& repeat(std::size_t n, const std::function<void(Record&)>& element)
    {
        for (std::size_t i = 0; i < n; ++i) element(*this);
        return *this;
    }
    std::size_t size() const { return bytes_.size(); }
    cv::Mat matrix() const
    {
        cv::Mat m(1, static_cast<int>(bytes_.size()), CV_8UC1);
        std::memcpy(m.data, bytes_.data(), bytes_.size());
        return m;
    }

private:
    Record& raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

// Record openings up to the field each case crafts.
Record classifyHead() { return Record().i32(1).u8(0).i32(1).text("").i32(0).i32(0); }

Record panelHead(std::uint64_t unitCountA = 0) { return Record().i32(1).u64(unitCountA); }

// The fields of a panel result after unitsA: no units B or C, no panel
// defects, the merge settings.
Record& panelTail(Record& r, std::int32_t mergeType = 0)
{
    return r.u64(0).i32(0).u64(0).i32(0).i32(0).f64(0).f64(1.0).i32(mergeType);
}

Record& defectBase(Record& r, std::int32_t type = 3) { return r.i32(-1).i32(-1).i32(type).zeros(76 - 12); }

Record learnHead(std::uint32_t stage) { return Record().u32(stage).i32(0).text("P1").text("TOP").text(""); }

// The common base of a stage body up to the first group's camera ids.
Record& baseUpToIds(Record& r) { return r.u8(1).text("").text("").i32(0).i32(0); }

// A whole stage body base with empty groups.
Record& base(Record& r) { return baseUpToIds(r).i32(0).i32(0).i32(0).i32(0).i32(1); }

// The stage-two fields between the base and the first histogram.
Record& stageTwoUpToHistograms(Record& r) { return r.zeros(16 + 4 + 20 + 8 + 4 + 80 + 16); }

enum class Kind { Classify, Querier, Learn };

struct Case {
    const char* name;
    Kind kind;
    std::function<std::vector<cv::Mat>()> inputs;
    bool refused;  // the crafted count must be refused
};

std::vector<cv::Mat> one(const Record& r) { return {r.matrix()}; }

const Case kCases[] = {
    // Counts that claim more than the bytes hold.
    {"classify: product count", Kind::Classify, [] { return one(classifyHead().i32(kHugeCount).zeros(64)); }, true},
    {"classify: text length", Kind::Classify,
     [] { return one(Record().i32(1).u8(0).i32(1).textClaiming(kHugeLength).zeros(64)); }, true},
    {"classify: score count", Kind::Classify,
     [] { return one(classifyHead().i32(1).text("P").text("S").i32(kHugeCount).zeros(64)); }, true},
    {"defects: unit count", Kind::Querier, [] { return one(panelHead().i32(kHugeCount).zeros(64)); }, true},
    {"defects: group count", Kind::Querier,
     [] { return one(panelHead(1).i32(1).zeros(256).i32(kHugeCount).zeros(64)); }, true},
    {"defects: series count", Kind::Querier,
     [] {
         Record r = panelHead(1).i32(1).zeros(256).i32(1).i32(0).i32(4).i32(1);  // one group of one C defect
         defectBase(r).i32(0).i32(kHugeCount).zeros(64);
         return one(r);
     },
     true},
    {"defects: series row length", Kind::Querier,
     [] {
         Record r = panelHead(1).i32(1).zeros(256).i32(1).i32(0).i32(4).i32(1);
         defectBase(r).i32(0).i32(1).i32(kHugeCount).zeros(64);
         return one(r);
     },
     true},
    {"defects: priority list count", Kind::Querier,
     [] {
         Record r = panelHead().i32(0);
         panelTail(r, 2).i32(kHugeCount).zeros(64);
         return one(r);
     },
     true},
    {"defects: unit slots beyond the limit", Kind::Querier,
     [] {
         Record r = panelHead(kHugeLength).i32(0);
         panelTail(r).i32(0);
         return one(r);
     },
     true},
    {"learn: folder name length", Kind::Learn,
     [] { return one(Record().u32(1).i32(0).textClaiming(kHugeLength).zeros(64)); }, true},
    {"learn: camera id count", Kind::Learn,
     [] {
         Record r = learnHead(1);
         baseUpToIds(r).i32(kHugeCount).zeros(64);
         return one(r);
     },
     true},
    {"learn: histogram size", Kind::Learn,
     [] {
         Record r = learnHead(2);
         stageTwoUpToHistograms(base(r)).i32(CV_64FC4).i32(65536).i32(65536).zeros(64);
         return one(r);
     },
     true},
    {"learn: registration key count", Kind::Learn,
     [] {
         Record r = learnHead(2);
         stageTwoUpToHistograms(base(r)).i32(CV_8UC1).i32(0).i32(0).i32(CV_8UC1).i32(0).i32(0);
         r.zeros(56 + 24 + 24).u8(1).i32(kHugeCount).zeros(64);
         return one(r);
     },
     true},

    // Counts that the bytes hold, as densely as the encoding allows.
    {"defects: a million unit slots of each kind, no unit", Kind::Querier,
     [] {
         Record r = Record().i32(1).u64(std::uint64_t{1} << 20).i32(0).u64(std::uint64_t{1} << 20).i32(0);
         r.u64(std::uint64_t{1} << 20).i32(0).i32(0).f64(0).f64(0).i32(0).i32(0);
         return one(r);
     },
     false},
    {"defects: empty series rows", Kind::Querier,
     [] {
         const std::size_t rows = kDenseBytes / 4;
         Record r = Record().i32(1).u64(0).i32(0).u64(0).i32(0).u64(1).i32(1);  // one unit C
         r.zeros(4).u8(1).zeros(251).i32(1);                                    // present, one G defect
         defectBase(r).i32(static_cast<std::int32_t>(rows)).repeat(rows, [](Record& x) { x.i32(0); });
         r.i32(0).f64(0).f64(0).i32(0).i32(0);
         return one(r);
     },
     false},
    {"defects: empty priority lists", Kind::Querier,
     [] {
         const std::size_t lists = kDenseBytes / 4;
         Record r = panelHead().i32(0);
         panelTail(r, 2).i32(static_cast<std::int32_t>(lists)).repeat(lists, [](Record& x) { x.i32(0); });
         return one(r);
     },
     false},
    {"defects: smallest panel defects", Kind::Querier,
     [] {
         const std::size_t defects = kDenseBytes / 96;
         Record r = panelHead().i32(0).u64(0).i32(0).u64(0).i32(0).i32(static_cast<std::int32_t>(defects));
         r.repeat(defects, [](Record& x) { defectBase(x, 42).i32(0).i32(0).zeros(12); });
         r.f64(0).f64(0).i32(0).i32(0);
         return one(r);
     },
     false},
    {"classify: one product scored by every entry", Kind::Classify,
     [] {
         const std::size_t entries = kDenseBytes / 28;
         Record r = classifyHead().i32(static_cast<std::int32_t>(entries));
         r.repeat(entries, [](Record& x) { x.text("").text("").i32(1).u32(0x3F000000).i32(0); });
         return one(r);
     },
     false},
    // Every entry a product of its own: a candidate each.
    {"classify: products of their own", Kind::Classify,
     [] {
         const std::size_t entries = kDenseBytes / 36;
         Record r = classifyHead().i32(static_cast<std::int32_t>(entries));
         for (std::size_t i = 0; i < entries; ++i) {
             std::string name(4, '\0');
             std::memcpy(name.data(), &i, 4);
             r.text(name).text("").i32(1).u32(0x3F000000).i32(0);
         }
         return one(r);
     },
     false},
    {"learn: records of no stage", Kind::Learn,
     [] {
         std::vector<cv::Mat> inputs;
         for (std::size_t i = 0; i < kDenseBytes / 28; ++i) inputs.push_back(Record().u32(9).i32(0).text("").text("").text("").matrix());
         return inputs;
     },
     false},
    {"learn: stage one camera ids", Kind::Learn,
     [] {
         const std::size_t ids = kDenseBytes / 4;
         Record r = learnHead(1);
         baseUpToIds(r).i32(static_cast<std::int32_t>(ids)).repeat(ids, [](Record& x) { x.i32(0); });
         r.i32(0).i32(0).i32(0).i32(1).zeros(40);
         return one(r);
     },
     false},
};

std::size_t inputBytes(const std::vector<cv::Mat>& inputs)
{
    std::size_t n = 0;
    for (const cv::Mat& m : inputs) n += m.total() * m.elemSize();
    return n;
}

void construct(Kind kind, std::vector<cv::Mat>& inputs)
{
    switch (kind) {
    case Kind::Classify: PCBClassifyCollector{inputs}; break;
    case Kind::Querier: PCBPanelResultQuerier{inputs}; break;
    case Kind::Learn: PCBLearnCollector{inputs}; break;
    }
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ResourceBounds : public testing::TestWithParam<Case> {};

TEST_P(ResourceBounds, FastAndWithinASmallMultipleOfTheInput)
{
    // Peak heap use during construction at most this multiple of the input
    // bytes, plus a constant for log lines and OpenCV's first-use state.
    const double kMultiple = 16.0;
    const std::size_t kConstant = std::size_t{256} << 10;

    const Case& c = GetParam();
    std::vector<cv::Mat> inputs = c.inputs();
    const std::size_t input = inputBytes(inputs);

    corvane::test::resetPeak();
    const std::size_t before = corvane::test::liveBytes();
    const auto start = std::chrono::steady_clock::now();
    bool refused = false;
    try {
        construct(c.kind, inputs);
    } catch (const std::length_error&) {
        refused = true;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t peak = corvane::test::peakBytes() - before;

    EXPECT_EQ(refused, c.refused);
    // A refused count fails at once. Dense records take time in proportion
    // (one log line a record, written through to the file, is the most of
    // it): the loose bound only catches work that grows faster than that.
    EXPECT_LT(seconds, c.refused ? 0.05 : 2.0);
    EXPECT_LE(static_cast<double>(peak), kMultiple * static_cast<double>(input) + static_cast<double>(kConstant))
        << "input " << input << " bytes";
    std::cout << "[ bounds ] " << c.name << ": input " << input << " bytes, peak " << peak << " bytes ("
              << static_cast<double>(peak) / static_cast<double>(input) << " x), " << seconds * 1000.0 << " ms\n";
}

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char ch : std::string(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Collectors, ResourceBounds, testing::ValuesIn(kCases), caseName);

}  // namespace
