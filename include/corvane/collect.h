// Corvane result collection: the public interface of libcorvane.
//
// The host hands the library the record matrices of one board (one encoded
// record per matrix) and reads one consolidated answer from one of three
// handle classes. Each handle shares one hidden implementation object between
// its copies; the implementation does all its work in the constructor.
//
// What the constructors throw: a record they cannot decode (a field that runs
// past the end of its matrix's bytes, a negative or impossible count or
// length) makes them throw std::length_error, whose message names the field
// and the byte where it starts ("resultText at byte 9: ..."); the querier also
// throws std::length_error for a result that claims more than 2^20 unit slots
// of a kind; memory that runs out gives std::bad_alloc. Nothing else is
// thrown, and a constructor that throws makes no handle. Values are not
// checked: what decodes is collected by the rules of each class. The records
// themselves, and their encoding for upstream modules, are in
// corvane/records.h.
#ifndef CORVANE_COLLECT_H
#define CORVANE_COLLECT_H

#include "corvane/export.h"
#include "corvane/jotrail.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The exported classes keep their state in a private std::shared_ptr member.
// MSVC warns (C4251) that the member's class is not exported; host and
// library must share one compiler and standard library anyway, since
// std::string and std::vector cross the interface, so the warning is off.
#if defined(_MSC_VER)
#  pragma warning(push)
#  pragma warning(disable : 4251)
#endif

// The classification answer: which product the board is and how it lies.
struct PCBImageInfo {
    bool valid = false;
    std::string productName;
    std::string productSubName;
    float confidence = 0.0f;
    bool rotate = false;
    std::string reservedText;
    std::int32_t reservedValue1 = 0;
    std::int32_t reservedValue2 = 0;
};

// The base part that opens every defect record; a pointer to it addresses a
// whole record owned by the querier. The layout is the 76-byte encoded block.
struct PCBDefectBase {
    std::int32_t id = -1;
    std::int32_t attr1 = -1;
    std::int32_t type = 0;
    cv::Point2f center{0.0f, 0.0f};
    cv::Rect2f rect{0.0f, 0.0f, 0.0f, 0.0f};
    std::int32_t frameId = -1;
    cv::Point2f frameCenter{0.0f, 0.0f};
    cv::Rect2f frameRect{0.0f, 0.0f, 0.0f, 0.0f};
    std::int32_t attr2 = -1;
    std::int32_t attr3 = -1;
    std::int32_t attr4 = 1;
};

// Coarse defect categories, a pure function of a defect's type code.
enum DefectTypeName : int {
    DefectUncategorized = 0,  // type 0, 42 and above, negative
    DefectCategory1 = 1,      // types 1-5 and 34-35
    DefectCategory2 = 2,      // types 10-14
    DefectCategory3 = 3,      // types 6-9
    DefectCategory4 = 4,      // types 38-41
    DefectCategory5 = 5,      // types 32-33
    DefectCategory6 = 6,      // types 16-18
    DefectCategory7 = 7,      // type 19
    DefectCategory8 = 8,      // type 15
    DefectCategory9 = 9,      // types 20-31
    DefectCategory10 = 10,    // types 36-37
};

// A reference to offline data of the host's data model: the data and its
// size in bytes. The library defines it, with valid(), so that host and
// library share one exported definition; no collector takes or returns one,
// and the library reads no member but data.
struct CORVANE_API PCBOfflineDataRef {
    const void* data = nullptr;
    std::size_t size = 0;

    // True when the reference points at data.
    bool valid() const;
};

class PCBClassifyCollectorImpl;
class PCBPanelResultQuerierImpl;
class PCBLearnCollectorImpl;

// Decides from all cameras' classification records which product the board
// is and whether it lies rotated. The constructor throws as said at the top.
class CORVANE_API PCBClassifyCollector {
public:
    PCBClassifyCollector(std::vector<cv::Mat>& inputs);
    PCBClassifyCollector(const PCBClassifyCollector& other);
    PCBClassifyCollector(PCBClassifyCollector&& other);
    PCBClassifyCollector& operator=(const PCBClassifyCollector& other);
    PCBClassifyCollector& operator=(PCBClassifyCollector&& other);
    ~PCBClassifyCollector();

    PCBImageInfo getPCBImageInfo();
    // A new square CV_8UC1 matrix holding the encoded PCBImageInfo.
    cv::Mat getSerialiedPCBImageInfo();

private:
    std::shared_ptr<PCBClassifyCollectorImpl> impl;
};

// Collects, merges, numbers and orders the defects of one panel. Pointers it
// hands out stay valid while any handle shares the implementation. The
// constructor throws as said at the top.
class CORVANE_API PCBPanelResultQuerier {
public:
    PCBPanelResultQuerier(const std::vector<cv::Mat>& inputs);
    PCBPanelResultQuerier(const PCBPanelResultQuerier& other);
    PCBPanelResultQuerier(PCBPanelResultQuerier&& other);
    PCBPanelResultQuerier& operator=(const PCBPanelResultQuerier& other);
    PCBPanelResultQuerier& operator=(PCBPanelResultQuerier&& other);
    ~PCBPanelResultQuerier();

    std::vector<const PCBDefectBase*> getAllDefectBasicInfos();
    // The defect at 1-based position id of the area-ordered list, clamped to
    // the list; nullptr when the panel has no defect.
    const PCBDefectBase* getDefectBasicInfoById(int id);
    std::size_t getDefectCount();
    // The category of a defect's type code; 0 for nullptr.
    static DefectTypeName getDefectTypeName(const PCBDefectBase* defect);

private:
    std::shared_ptr<PCBPanelResultQuerierImpl> impl;
};

// Collects one learning stage of all cameras and writes the board's learn
// folder below a root folder. The constructor throws as said at the top;
// write reports its failures by its result and the log, never by throwing.
class CORVANE_API PCBLearnCollector {
public:
    PCBLearnCollector(std::vector<cv::Mat> inputs);
    PCBLearnCollector(const PCBLearnCollector& other);
    PCBLearnCollector(PCBLearnCollector&& other);
    PCBLearnCollector& operator=(const PCBLearnCollector& other);
    PCBLearnCollector& operator=(PCBLearnCollector&& other);
    ~PCBLearnCollector();

    // Changes nothing and returns false.
    bool update(const char* path);
    // Writes the collected stage below root; true when every file was written.
    bool write(const char* root);

private:
    std::shared_ptr<PCBLearnCollectorImpl> impl;
};

#if defined(_MSC_VER)
#  pragma warning(pop)
#endif

#endif  // CORVANE_COLLECT_H
