/*
 * Turns the text of the settings file into a TypeLibrary and turns each change into a new text of
 * the whole file. Reading goes from parseTypeLibrary through typeNumberOfKey for the key and
 * parseTypeValue for the value; writing goes back through typeEntryValue, so those two must agree
 * on the order of the fields. The with... functions take the file's bytes and return the edited
 * bytes, without touching the disk themselves. Lookups rely on the types being sorted by number,
 * which parseTypeLibrary sees to before it returns.
 */
#include "product/product_types.h"

#include <algorithm>
#include <string_view>

#include "app/settings.h"

const char* const kTypeSection = "ProductTypes";

namespace {

constexpr const char* kActiveKey = "Active";
constexpr const char* kSelectKey = "Select";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Optional '-', then digits only, within 32 bits.
bool strictInt(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    // A lone "-" or an empty text ends here, since i already stands at the end. At most ten digits
    // go on, so the 64-bit sum cannot overflow before the 32-bit range is checked.
    if (i >= text.size() || text.size() - i > 10) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    // Written only on success; after a refusal the caller's variable still holds what it held
    // before.
    value = std::int32_t(v);
    return true;
}

// The number of a "Type<n>" key: -1 when the key is no type key, 0 when its
// number is not a plain decimal from 1 to 999.
int typeNumberOfKey(const std::string& key) {
    static const char prefix[] = "type";
    if (key.size() < 4) return -1;
    for (int i = 0; i < 4; ++i)
        if (asciiLower(key[std::size_t(i)]) != prefix[i]) return -1;
    const std::string digits = key.substr(4);
    // "Type" alone, "Type1000" and "Type07" all give 0 and are reported as unreadable. Refusing a
    // leading zero leaves each number one spelling, the one typeKey writes, so that a later edit
    // finds the same line.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
    std::int32_t n = 0;
    // The range check also stops a sign: "Type-12" passes strictInt as -12 and is refused here.
    if (!strictInt(digits, n) || n < kFirstTypeNumber || n > kLastTypeNumber) return 0;
    return n;
}

// Reads nine integers, each ended by a comma, and takes the rest as the name. On false the type
// may be half filled, so the caller has to drop it.
bool parseTypeValue(const std::string& value, ProductType& type) {
    std::int32_t fields[9];
    std::size_t pos = 0;
    for (int i = 0; i < 9; ++i) {
        const std::size_t comma = value.find(',', pos);
        if (comma == std::string::npos) return false;
        if (!strictInt(std::string_view(value).substr(pos, comma - pos), fields[i])) return false;
        pos = comma + 1;
    }
    // Everything after the ninth comma is the name, further commas included: "...,640,480,A,B"
    // gives the name "A,B".
    const std::string name = value.substr(pos);
    if (!typeNameProblem(name).empty()) return false;
    ModelRecord& m = type.model;
    m.modelHue = fields[0];
    m.tolerance = fields[1];
    m.buzzerMode = fields[2];
    m.region = InspectionRegion{fields[3], fields[4], fields[5], fields[6]};
    m.storedCaptureWidth = fields[7];
    m.storedCaptureHeight = fields[8];
    // The line does not hold the band. It is worked out from hue and tolerance before
    // modelIsStored judges the record.
    m.band = makeJudgementBand(m.modelHue, m.tolerance);
    if (!modelIsStored(m) || m.buzzerMode < 1 || m.buzzerMode > 3) return false;
    type.name = trimmedTypeName(name);
    return true;
}

// Code points of valid UTF-8 without control characters; -1 otherwise.
long characterCount(const std::string& s) {
    long count = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            // Refuses control characters inside a name, line breaks among them, which would split
            // the type's line in the file. Blanks at the ends are already gone when
            // typeNameProblem calls this.
            if (c < 0x20 || c == 0x7F) return -1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return -1;
        }
        // The last byte of the sequence, at i + extra, must still lie inside the string. A
        // three-byte character starting at index 4 of a six-byte string needs index 6 and is
        // refused.
        if (i + extra >= s.size() && extra > 0) return -1;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return -1;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point each sequence length may carry, indexed by the number of
        // continuation bytes. Overlong forms fall below it: C0 80 decodes to 0, less than 0x80,
        // and is refused. Surrogates and values past 0x10FFFF go the same way.
        static const std::uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
        if (cp >= 0x80 && cp < 0xA0) return -1;  // C1 controls
        i += extra + 1;
        ++count;
    }
    return count;
}

std::string withActive(const std::string& bytes, int number) {
    return iniWithValueIn(bytes, kTypeSection, kActiveKey, decimalText(number));
}

}  // namespace

// Only the ASCII space and the tab are cut off; a full-width space stays part of the name.
std::string trimmedTypeName(const std::string& utf8) {
    std::size_t b = 0, e = utf8.size();
    while (b < e && isBlank(utf8[b])) ++b;
    while (e > b && isBlank(utf8[e - 1])) --e;
    return utf8.substr(b, e - b);
}

std::string typeNameProblem(const std::string& utf8) {
    const std::string name = trimmedTypeName(utf8);
    if (name.empty()) return "品種名を入力してください。";
    const long n = characterCount(name);
    if (n < 0) return "品種名に使えない文字が含まれています。";
    // The negative count has to be dealt with first, because -1 cast to size_t would be huge and
    // give the length message instead. The count is of code points, not bytes: 32 kanji take 96
    // bytes and still pass.
    if (std::size_t(n) > kMaxTypeNameLength) return "品種名は 32 文字以内にしてください。";
    return {};
}

std::string typeKey(int number) { return "Type" + std::to_string(number); }

std::string typeEntryValue(const ProductType& type) {
    const ModelRecord& m = type.model;
    // The same order as parseTypeValue reads. Each number gets a comma after it, the ninth too, so
    // the name starts right behind the last one.
    const std::int32_t fields[9] = {m.modelHue, m.tolerance, m.buzzerMode, m.region.left, m.region.top,
                                    m.region.width, m.region.height, m.storedCaptureWidth, m.storedCaptureHeight};
    std::string value;
    for (std::int32_t f : fields) value += decimalText(f) + ",";
    return value + trimmedTypeName(type.name);
}

TypeLibrary parseTypeLibrary(const std::string& fileBytes) {
    TypeLibrary library;
    // Indexed by the type number itself, so it has 1000 places and place 0 stays unused.
    std::vector<bool> seen(kLastTypeNumber + 1, false);
    std::int32_t active = 0;
    bool activeSeen = false;
    bool selectSeen = false;
    for (const auto& entry : iniSectionEntries(fileBytes, kTypeSection)) {
        const std::string& key = entry.first;
        const std::string& value = entry.second;
        const int number = typeNumberOfKey(key);
        if (number < 0) {
            // Other keys belong to later settings of the section; each is read once.
            const auto named = [&](const char* name) {
                const std::string n = name;
                if (key.size() != n.size()) return false;
                for (std::size_t i = 0; i < n.size(); ++i)
                    if (asciiLower(key[i]) != asciiLower(n[i])) return false;
                return true;
            };
            if (named(kSelectKey) && !selectSeen) {
                // The first Select line settles the matter even when its value is not "1"; a later
                // one is passed over without a message.
                selectSeen = true;
                library.plcChooses = iniUnquote(value) == "1";
            }
            const bool isActive = named(kActiveKey);
            if (isActive && !activeSeen) {
                activeSeen = true;
                if (!strictInt(iniUnquote(value), active)) {
                    library.problems.push_back("使用中の品種番号「" + value + "」が読めません。");
                    active = 0;
                }
            }
            continue;
        }
        if (number == 0) {
            library.problems.push_back("「" + key + "」は品種番号（1〜999）として読めません。");
            continue;
        }
        if (seen[std::size_t(number)]) {
            library.problems.push_back("品種 " + std::to_string(number) + " が 2 回以上書かれています。最初の行を使います。");
            continue;
        }
        // Marked before the value is read, so a damaged first line still takes up its number. A
        // readable second line for the same number is then reported as a repeat and not used.
        seen[std::size_t(number)] = true;
        ProductType type;
        type.number = number;
        if (!parseTypeValue(iniUnquote(value), type)) {
            library.problems.push_back("品種 " + std::to_string(number) + " の内容が読めません。");
            continue;
        }
        library.types.push_back(std::move(type));
    }
    // findType searches by halves and firstFreeTypeNumber walks upwards; both give wrong answers
    // on an unsorted list.
    std::sort(library.types.begin(), library.types.end(),
              [](const ProductType& a, const ProductType& b) { return a.number < b.number; });
    // Checked after the loop and the sort, because the Active line may stand before the line of
    // the type it names.
    if (active != 0 && findType(library, active) == nullptr) {
        library.problems.push_back("使用中の品種 " + std::to_string(active) + " が一覧にありません。");
        active = 0;
    }
    library.active = active;
    return library;
}

// The pointer leads into library.types and ends with any change or replacement of that list.
// Number 0 finds nothing in a parsed library, as its numbers start at 1.
const ProductType* findType(const TypeLibrary& library, int number) {
    const auto it = std::lower_bound(library.types.begin(), library.types.end(), number,
                                     [](const ProductType& t, int n) { return t.number < n; });
    return it != library.types.end() && it->number == number ? &*it : nullptr;
}

bool typeLibraryEmpty(const TypeLibrary& library) { return library.types.empty(); }

// Walks the sorted list until a number is skipped: 1, 2, 4 stops at 4 and gives 3. With 1 to 999
// all taken, expected reaches 1000 and the result is 0.
int firstFreeTypeNumber(const TypeLibrary& library) {
    int expected = kFirstTypeNumber;
    for (const ProductType& t : library.types) {
        if (t.number != expected) break;
        ++expected;
    }
    return expected <= kLastTypeNumber ? expected : 0;
}

// The band is not compared, since it follows from hue and tolerance, which are.
bool typeHoldsModel(const ProductType& type, const ModelRecord& model) {
    const ModelRecord& t = type.model;
    return t.modelHue == model.modelHue && t.tolerance == model.tolerance && t.buzzerMode == model.buzzerMode &&
           t.region.left == model.region.left && t.region.top == model.region.top &&
           t.region.width == model.region.width && t.region.height == model.region.height &&
           t.storedCaptureWidth == model.storedCaptureWidth && t.storedCaptureHeight == model.storedCaptureHeight;
}

std::string typeTitleText(const TypeLibrary& library, const ModelRecord& inspected) {
    const ProductType* type = findType(library, library.active);
    if (type == nullptr) return {};
    std::string text = "品種 " + std::to_string(type->number) + "：" + type->name;
    if (!typeHoldsModel(*type, inspected)) text += "（不一致）";
    return text;
}

// The first check that fails gives the text, so the frame's size and format are judged before the
// type's own values.
const char* typeSwitchProblem(const ProductType& type, const CaptureState& capture) {
    if (capture.captureWidth > 640 || capture.captureHeight > 480) return frameTooLargeText;
    if (!capture.formatAcceptable) return notRgb24Text;
    if (type.model.storedCaptureWidth != capture.captureWidth || type.model.storedCaptureHeight != capture.captureHeight)
        return modelSizeMismatchText;
    if (!regionInsideFrame(type.model.region, capture.captureWidth, capture.captureHeight))
        return regionOutsideFrameText;
    return nullptr;
}

std::string withTypeSwitched(const std::string& fileBytes, const ProductType& type, std::mt19937& random) {
    // The second edit works on the result of the first, so the returned text holds the new model
    // and the new Active together.
    return withActive(iniWithValues(fileBytes, modelKeyEntries(type.model, random)), type.number);
}

std::string withTypeAdded(const std::string& fileBytes, const ProductType& type) {
    const std::string bytes = iniWithValueIn(fileBytes, kTypeSection, typeKey(type.number), typeEntryValue(type));
    return withActive(bytes, type.number);
}

// The name is not checked here. A caller runs typeNameProblem first, since a name that fails it
// would make the line unreadable at the next parse. An unknown number returns the text unchanged.
std::string withTypeRenamed(const std::string& fileBytes, int number, const std::string& name) {
    const TypeLibrary library = parseTypeLibrary(fileBytes);
    const ProductType* found = findType(library, number);
    if (found == nullptr) return fileBytes;
    ProductType renamed = *found;
    renamed.name = trimmedTypeName(name);
    return iniWithValueIn(fileBytes, kTypeSection, typeKey(number), typeEntryValue(renamed));
}

std::string withTypeDeleted(const std::string& fileBytes, int number) {
    // Parsed before the line is removed. Afterwards Active would name a missing type and read as
    // 0, and the reset below would not run, leaving the old number in the file.
    const TypeLibrary library = parseTypeLibrary(fileBytes);
    std::string bytes = iniWithoutKeyIn(fileBytes, kTypeSection, typeKey(number));
    if (library.active == number) bytes = withActive(bytes, 0);
    return bytes;
}

std::string withPlcChoosing(const std::string& fileBytes, bool plcChooses) {
    return iniWithValueIn(fileBytes, kTypeSection, kSelectKey, plcChooses ? "1" : "0");
}

std::string withActiveTypeModel(const std::string& fileBytes, const ModelRecord& model) {
    const TypeLibrary library = parseTypeLibrary(fileBytes);
    const ProductType* active = findType(library, library.active);
    if (active == nullptr) return fileBytes;
    ProductType updated = *active;
    updated.model = model;
    updated.model.band = makeJudgementBand(model.modelHue, model.tolerance);
    return iniWithValueIn(fileBytes, kTypeSection, typeKey(updated.number), typeEntryValue(updated));
}
