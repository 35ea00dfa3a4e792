// Product types (品種): named models kept in the settings file's own
// section, so that a changeover is a choice from a list instead of a new
// registration. [VideoCap] keeps holding the model being inspected; the
// library only remembers models by number, and every change that touches
// both goes into the file in one replace, so a crash leaves one state or the
// other, never a mix.
//
//   [ProductTypes]
//   Active=3                       the type whose model [VideoCap] holds; 0 none
//   Select=1                       the PLC chooses the type too (I/O input
//                                  bits 1-7); 0 or missing: the operator only
//   Type3=144,4,1,10,10,60,60,640,480,赤キャップ
//         hue, tolerance, buzzer, left, top, width, height, frame width,
//         frame height, name (UTF-8, last so it may hold commas)
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture/model_record.h"
#include "capture/video_format.h"

extern const char* const kTypeSection;
constexpr int kFirstTypeNumber = 1;
constexpr int kLastTypeNumber = 999;
constexpr std::size_t kMaxTypeNameLength = 32;  // characters

struct ProductType {
    int number = 0;
    std::string name;  // UTF-8
    ModelRecord model;
};

struct TypeLibrary {
    std::vector<ProductType> types;  // by number, each number once
    int active = 0;                  // 0: none, or the number of a type in types
    bool plcChooses = false;
    // Lines of the section that were not taken, one Japanese sentence each;
    // they stay in the file untouched.
    std::vector<std::string> problems;
};

// The library as the file holds it. Damaged lines, numbers out of range and
// repeated numbers are left out (the first of a number counts, as for any
// key) and named in problems; an Active naming no usable type reads as none.
TypeLibrary parseTypeLibrary(const std::string& fileBytes);

const ProductType* findType(const TypeLibrary& library, int number);
bool typeLibraryEmpty(const TypeLibrary& library);

// The lowest number from 1 that no type uses; 0 when all are taken.
int firstFreeTypeNumber(const TypeLibrary& library);

// "Type12".
std::string typeKey(int number);
// The value of a type's line.
std::string typeEntryValue(const ProductType& type);

// Why a name cannot be used (Japanese), or empty when it can. Blanks at the
// ends do not count; what is left must be 1 to 32 characters of valid UTF-8
// without control characters.
std::string typeNameProblem(const std::string& utf8);
std::string trimmedTypeName(const std::string& utf8);

// Whether the model being inspected is the one the type holds.
bool typeHoldsModel(const ProductType& type, const ModelRecord& model);

// The title's text for the active type ("品種 3：赤キャップ"); "（不一致）"
// follows when [VideoCap] no longer holds the type's model; empty with no
// active type.
std::string typeTitleText(const TypeLibrary& library, const ModelRecord& inspected);

// Why the camera's current format cannot take the type, with the same text
// the start-up check gives, or null when the type fits.
const char* typeSwitchProblem(const ProductType& type, const CaptureState& capture);

// --- Changes, as edits of the whole file (for editSettings) -------------------

// [VideoCap] gets the type's model (new filler values) and Active its number.
std::string withTypeSwitched(const std::string& fileBytes, const ProductType& type, std::mt19937& random);
// The type's line is written and the type becomes active; [VideoCap] is
// expected to hold its model already (a new type is made from it).
std::string withTypeAdded(const std::string& fileBytes, const ProductType& type);
std::string withTypeRenamed(const std::string& fileBytes, int number, const std::string& name);
// The line goes; a deleted active type leaves no type active, and the model
// being inspected stays as it is.
std::string withTypeDeleted(const std::string& fileBytes, int number);
std::string withPlcChoosing(const std::string& fileBytes, bool plcChooses);
// After a model store: the active type takes the new model, keeping its
// name. Nothing changes without an active type.
std::string withActiveTypeModel(const std::string& fileBytes, const ModelRecord& model);
