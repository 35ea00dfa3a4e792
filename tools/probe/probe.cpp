// quorlin-probe commands. Every command checks all of its input before it
// prints or writes anything, so an error leaves no partial output.
#include "tools/probe/probe.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>

#include "app/settings.h"
#include "app/settings_fs.h"
#include "capture/model_record.h"
#include "inspect/hue.h"
#include "quorlin_version.h"
#include "tools/probe/bmp.h"
#include "tools/probe/record_scan.h"
#include "tools/probe/report.h"
#include "tools/probe/retune.h"

namespace {

// Runs one command of the probe tool: probeMain picks a cmd function by the first argument, hands
// it the remaining arguments and two streams, and returns the exit code. A command reports trouble
// by calling fail, which throws a ProbeError; probeMain turns that into one message on the error
// stream and exit code 2. The judge and setting commands first choose the settings file, since
// their later reads and writes depend on it. The report and retune commands share recordArgs for
// their options and scanFolder for streaming the records through a visitor. BMP input goes through
// loadImage, and frameOf lends its pixels to the hue functions.
const char* const usageText =
    "usage: quorlin-probe hue R G B\n"
    "       quorlin-probe measure IMAGE.bmp LEFT TOP WIDTH HEIGHT [--repeat N]\n"
    "       quorlin-probe judge [--settings FILE] IMAGE.bmp...\n"
    "       quorlin-probe setting get KEY DEFAULT [--settings FILE]\n"
    "       quorlin-probe setting set KEY VALUE [--settings FILE]\n"
    "       quorlin-probe hue-table OUT\n"
    "       quorlin-probe report FOLDER [--from YYYY-MM-DD] [--to YYYY-MM-DD] -o REPORT.html\n"
    "       quorlin-probe retune FOLDER [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
    "       quorlin-probe help\n"
    "hue: 1 画素の色相。measure: BMP 画像の領域の色相（合計、画素数、平均）。\n"
    "judge: 設定ファイルのモデルで BMP 画像を判定（すべて OK なら 0、NG があれば 1、エラーは 2 で終了）。\n"
    "setting: 設定ファイルの値を読む、書く。hue-table: 色相表をファイルに書く。\n"
    "report: 記録フォルダー FOLDER の検査記録（<yyyymmdd>_<端末名>.csv）から検査レポートを\n"
    "  HTML 1 ファイルで作ります（グラフ、NG率、工程能力 Cp/Cpk と Pp/Ppk、管理図、NG画像）。\n"
    "  記録に品種があれば品種ごとにも集計し、管理限界は品種ごとに求めます。\n"
    "  最後の列「傾向監視」のある記録も読みますが、その列はレポートに載せません。\n"
    "retune: 許容差 0〜50 のそれぞれで、記録された判定がいくつ変わるかを表にします。\n"
    "日付は YYYY-MM-DD、--from と --to はその日を含みます。\n";

// Carries the message from fail to the catch in probeMain, which adds the program name and the
// line end; messages therefore have neither.
struct ProbeError {
    std::string message;
};

// Being noreturn lets callers use it as the last statement of a branch: the code after a failed
// check can rely on the check having held, and probeMain needs no return after its unknown-command
// case.
[[noreturn]] void fail(const std::string& message) { throw ProbeError{message}; }

// A whole decimal 32-bit integer, nothing else.
std::int32_t parseInt(const std::string& text, const char* what) {
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars accepts a minus but no plus, so a leading plus is stepped over here; a lone
    // "+" then leaves nothing to parse and is refused below.
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars stops at the first character it cannot use and skips no spaces, so the ptr test
    // is what refuses "12x", and " 5" fails outright. "2147483648" sets ec to out of range rather
    // than wrapping.
    if (text.empty() || ec != std::errc() || ptr != last) fail(std::string("bad number for ") + what + ": '" + text + "'");
    return value;
}

// Both ends are included: with 0 to 255, "255" passes and "256" gives "R must be 0 to 255, not
// 256". Text that is no 32-bit number fails earlier, in parseInt, with that function's message.
std::int32_t parseIntInRange(const std::string& text, const char* what, std::int32_t low, std::int32_t high) {
    const std::int32_t v = parseInt(text, what);
    if (v < low || v > high)
        fail(std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " + text);
    return v;
}

// Either returns a decoded image or does not return. Both messages start with the path, so judge
// with several images shows which one stopped it.
FrameImage loadImage(const std::string& path) {
    std::string bytes;
    if (!settingsFileRead(path, bytes)) fail(path + ": cannot read the file");
    FrameImage image;
    std::string why;
    if (!decodeBmp24(bytes, image, why)) fail(path + ": " + why);
    return image;
}

// Passes a pointer into image.pixels without copying, so the image must outlive the frame and its
// vector must not be resized meanwhile.
FrameBuffer frameOf(const FrameImage& image) { return FrameBuffer{image.pixels.data(), image.width, image.height}; }

std::string oneDecimal(float value) {
    // The longest finite float needs 39 digits before the point; with sign, point, one decimal and
    // terminator that is 43 characters, so 64 is enough.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", double(value));
    return buf;
}

// Shows "---" when hueRatioPercent reports that it has no percentage to give; percent is not used
// in that case.
std::string percentText(float mean, std::int32_t modelHue) {
    std::int32_t percent = 0;
    if (!hueRatioPercent(mean, modelHue, percent)) return "---";
    return decimalText(percent);
}

// Takes "--settings FILE" out of args; the default is quorlin.ini in the current folder.
void applySettingsOption(std::vector<std::string>& args) {
    // The pair may stand anywhere among the arguments and is erased, so callers can count what
    // remains. Only the first pair is taken; a second stays in args as ordinary arguments.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--settings") continue;
        if (i + 1 >= args.size()) fail("--settings needs a file name");
        setSettingsPath(args[i + 1]);
        args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i) + 2);
        return;
    }
    // Reached only when the option is absent: exactly one of setSettingsPath and initSettings runs
    // per command.
    initSettings();
}

int cmdHue(const std::vector<std::string>& a, std::ostream& out) {
    if (a.size() != 3) fail("hue needs R G B");
    const int r = parseIntInRange(a[0], "R", 0, 255);
    const int g = parseIntInRange(a[1], "G", 0, 255);
    const int b = parseIntInRange(a[2], "B", 0, 255);
    out << pixelHue(r, g, b) << "\n";
    return 0;
}

int cmdMeasure(std::vector<std::string> a, std::ostream& out) {
    std::int32_t repeat = 0;
    // Removing the option pair before the count check lets it stand before, between or after the
    // five positional arguments.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != "--repeat") continue;
        if (i + 1 >= a.size()) fail("--repeat needs a count");
        repeat = parseIntInRange(a[i + 1], "--repeat", 1, 1000000);
        a.erase(a.begin() + std::ptrdiff_t(i), a.begin() + std::ptrdiff_t(i) + 2);
        break;
    }
    if (a.size() != 5) fail("measure needs IMAGE.bmp LEFT TOP WIDTH HEIGHT");
    // Braced initialisers are evaluated left to right, so with several bad numbers the leftmost is
    // the one reported. parseInt allows any 32-bit value here; the fit is checked once the image
    // size is known.
    const InspectionRegion region{parseInt(a[1], "LEFT"), parseInt(a[2], "TOP"), parseInt(a[3], "WIDTH"),
                                  parseInt(a[4], "HEIGHT")};
    const FrameImage image = loadImage(a[0]);
    if (!regionInsideFrame(region, image.width, image.height))
        fail("region " + a[1] + "," + a[2] + " " + a[3] + "x" + a[4] + " is not inside the " +
             std::to_string(image.width) + "x" + std::to_string(image.height) + " image");
    const FrameBuffer frame = frameOf(image);
    const HueTally tally = tallyRegionHue(frame, region);
    out << "sum=" << oneDecimal(tally.sum) << " count=" << tally.count
        << " mean=" << shortestFloatText(meanOfTally(tally)) << " rounded=" << roundedMeanOfTally(tally);
    // repeat stays 0 without the option, and the option itself accepts no 0, so 0 safely means "no
    // timing".
    if (repeat > 0) {
        std::vector<long long> times;
        // Reserved up front so that the vector does not reallocate between timed runs.
        times.reserve(std::size_t(repeat));
        for (std::int32_t i = 0; i < repeat; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const HueTally again = tallyRegionHue(frame, region);
            const auto t1 = std::chrono::steady_clock::now();
            if (again.count != tally.count) fail("internal error: measurement changed between runs");
            times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        }
        // Puts the median in the middle slot without a full sort; unlike a mean, it is hardly
        // moved by a few slow runs. For an even count it is the upper of the two middle values: 4
        // runs give index 2, the third smallest.
        std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
        out << " ns_per_region=" << times[times.size() / 2];
    }
    out << "\n";
    return 0;
}

int cmdJudge(std::vector<std::string> a, std::ostream& out) {
    // Must come before loadModelRecord, so that the model is read from the chosen file.
    applySettingsOption(a);
    if (a.empty()) fail("judge needs at least one IMAGE.bmp");
    const ModelRecord model = loadModelRecord();
    if (!modelIsStored(model)) fail(settingsPath() + ": no model is stored (ACapWidth/ACapHeight)");
    // Result lines are collected here and printed after the loop, so a bad third image does not
    // leave two verdicts on the output.
    std::ostringstream report;
    bool anyNg = false;
    for (const std::string& path : a) {
        const FrameImage image = loadImage(path);
        // The stored region is in pixels of the capture size it was saved with, so an image of
        // another size is refused, not scaled.
        if (image.width != model.storedCaptureWidth || image.height != model.storedCaptureHeight)
            fail(path + ": image is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                 " but the model was stored for " + std::to_string(model.storedCaptureWidth) + "x" +
                 std::to_string(model.storedCaptureHeight));
        if (!regionInsideFrame(model.region, image.width, image.height))
            fail(path + ": the stored region is not inside the image");
        const float mean = regionMeanHue(frameOf(image), model.region);
        const bool ok = judgeHue(mean, model.band) == Verdict::Ok;
        // One NG image is enough for exit code 1, but the loop goes on, so every image gets its
        // line.
        anyNg = anyNg || !ok;
        report << path << ": " << (ok ? "OK" : "NG") << " mean=" << shortestFloatText(mean)
               << " percent=" << percentText(mean, model.modelHue) << "\n";
    }
    out << report.str();
    return anyNg ? 1 : 0;
}

bool plainSettingText(const std::string& s) {
    // The explicit length 3 makes the zero byte part of the search set; without it the literal
    // would end at that byte and only line breaks would be found.
    return !s.empty() && s.find_first_of("\r\n\0", 0, 3) == std::string::npos;
}

int cmdSetting(std::vector<std::string> a, std::ostream& out) {
    applySettingsOption(a);
    if (a.size() != 3 || (a[0] != "get" && a[0] != "set")) fail("setting needs get KEY DEFAULT or set KEY VALUE");
    // A reference into a, which must not be changed from here on. Besides line breaks, the key may
    // not hold characters that have a meaning in INI syntax.
    const std::string& key = a[1];
    if (!plainSettingText(key) || key.find_first_of("=[];") != std::string::npos)
        fail("bad key '" + key + "'");
    if (a[0] == "get") {
        // DEFAULT is parsed before the lookup, so a bad one is an error even when the key is
        // stored.
        out << readSetting(key, parseInt(a[2], "DEFAULT")) << "\n";
        return 0;
    }
    if (a[2].find_first_of("\r\n") != std::string::npos) fail("a value cannot hold a line break");
    writeSetting(key, a[2]);
    return 0;
}

int cmdHueTable(const std::vector<std::string>& a) {
    if (a.size() != 1) fail("hue-table needs OUT");
    // One 16-bit entry for each 24-bit colour: 16777216 entries, hence a file of 33554432 bytes.
    std::vector<std::uint16_t> table(std::size_t(1) << 24);
    writeHueTable(table.data());
    std::string bytes(table.size() * 2, '\0');
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Low byte first whatever the machine's byte order: entry i is at offset 2 * i, and 0x0102
        // is written as 02 01.
        bytes[2 * i] = char(table[i] & 0xFF);
        bytes[2 * i + 1] = char(table[i] >> 8);
    }
    // The settings file's atomic replace serves any file: no torn table on failure.
    if (!settingsFileReplace(a[0], bytes)) fail(a[0] + ": cannot write the file");
    return 0;
}


// FOLDER [--from YYYY-MM-DD] [--to YYYY-MM-DD] [-o OUT] for the record commands.
struct RecordArgs {
    std::string folder;
    ScanPeriod period;
    std::string output;
};

// Options and FOLDER may come in any order, and a repeated option overrides the earlier one. With
// wantsOutput false, -o is not recognised and ends as an unexpected argument.
RecordArgs recordArgs(const std::vector<std::string>& a, const char* command, bool wantsOutput) {
    RecordArgs r;
    bool haveFolder = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string& arg = a[i];
        if (arg == "--from" || arg == "--to" || (wantsOutput && arg == "-o")) {
            if (i + 1 >= a.size()) fail(arg + (arg == "-o" ? " needs a file name" : " needs a date YYYY-MM-DD"));
            // Steps past the value, so it is never examined as an argument itself; a file name
            // beginning with '-' is accepted here.
            const std::string& value = a[++i];
            if (arg == "-o") {
                r.output = value;
            } else if (!parseDayOption(value, arg == "--from" ? r.period.from : r.period.to)) {
                fail("bad date for " + arg + ": '" + value + "' (want YYYY-MM-DD)");
            }
        } else if (!haveFolder && (arg.empty() || arg[0] != '-')) {
            // Only the first argument without a leading '-' lands here; a second one is refused. A
            // folder whose name begins with '-' has to be given as "./-name".
            r.folder = arg;
            haveFolder = true;
        } else {
            fail(std::string("unexpected argument '") + arg + "' for " + command);
        }
    }
    if (!haveFolder) fail(std::string(command) + " needs FOLDER");
    if (wantsOutput && r.output.empty()) fail("report needs -o REPORT.html");
    // Days are numbers of the form yyyymmdd, so comparing them compares dates: 20240131 is less
    // than 20240201. Equal ends are allowed and mean a single day.
    if (r.period.from > r.period.to) fail("--from is after --to");
    return r;
}

// Lists the day files and narrows the period to them; the visitor is made
// for that period, then every file is streamed through it.
template <typename MakeVisitor>
ScanCounts scanFolder(const RecordArgs& r, ScanPeriod& period, MakeVisitor makeVisitor) {
    std::vector<RecordFile> files;
    std::string error;
    if (!listRecordFiles(r.folder, r.period, files, error)) fail(error);
    // Written to the caller's variable, while r.period keeps the limits as requested; the callers
    // print the narrowed one.
    period = periodOfFiles(r.period, files);
    if (files.empty()) fail(r.folder + ": no record files (<yyyymmdd>_<computer>.csv) in the period");
    ScanCounts counts;
    // Made only after the empty check, and after period has its final value, because cmdReport
    // sizes up its data from it.
    const RecordVisitor visit = makeVisitor(period);
    if (!scanRecordFiles(r.folder, files, period, counts, visit, error)) fail(error);
    return counts;
}

// Local time now as "YYYY-MM-DD HH:MM".
std::string nowText() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The two platform functions take the same two arguments in opposite order.
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return buf;
}

// Two passes: the figures and control limits first, then the control-chart
// rules against those limits; memory stays the same whatever the logs hold.
int cmdReport(const std::vector<std::string>& a, std::ostream& out) {
    const RecordArgs args = recordArgs(a, "report", true);
    ScanPeriod period;
    // Held by pointer because ReportData needs the narrowed period, which is known only inside
    // scanFolder. The visitors keep a raw pointer to it, so data must live until both passes are
    // done.
    std::unique_ptr<ReportData> data;
    const ScanCounts counts = scanFolder(args, period, [&](const ScanPeriod& p) {
        data.reset(new ReportData(p));
        ReportData* d = data.get();
        return RecordVisitor([d](const InspectionRecord& record) { d->add(record); });
    });
    std::vector<RecordFile> files;
    std::string error;
    // Required by scanRecordFiles but not printed; the figures shown come from the first pass.
    ScanCounts again;
    ReportData* d = data.get();
    const RecordVisitor check([d](const InspectionRecord& record) { d->check(record); });
    // The scan runs only if the listing succeeded, so error holds the reason of whichever step
    // failed. The period is the narrowed one that the data was built for.
    if (!listRecordFiles(args.folder, args.period, files, error) ||
        !scanRecordFiles(args.folder, files, period, again, check, error))
        fail(error);
    FolderPictures pictures(args.folder, args.output);
    ReportOrigin origin;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::u8path(args.folder), ec);
    // If the absolute path cannot be formed, the report shows the folder as typed. Otherwise parts
    // such as "." and ".." are resolved by text alone, without looking at the disk.
    origin.folder = ec ? args.folder : folder.lexically_normal().u8string();
    origin.created = nowText();
    origin.version = QUORLIN_VERSION_TEXT;
    if (!settingsFileReplace(args.output, reportHtml(*data, counts, pictures, origin)))
        fail(args.output + ": cannot write the file");
    char dates[64];
    // Splits yyyymmdd by division: 20240305 gives 2024, then 202403 % 100 = 3, then 5, printed as
    // 2024-03-05.
    std::snprintf(dates, sizeof dates, "%04d-%02d-%02d 〜 %04d-%02d-%02d", int(period.from / 10000),
                  int(period.from / 100 % 100), int(period.from % 100), int(period.to / 10000),
                  int(period.to / 100 % 100), int(period.to % 100));
    out << "検査レポート " << args.output << "：期間 " << dates << "、記録 " << counts.records << " 件（NG "
        << data->all.verdicts.ng << " 件）、読み飛ばした行 " << counts.skippedLines << "\n";
    return 0;
}

int cmdRetune(const std::vector<std::string>& a, std::ostream& out) {
    const RecordArgs args = recordArgs(a, "retune", false);
    ScanPeriod period;
    RetuneTally tally;
    // The tally does not depend on the period, so the visitor ignores it; tally is captured by
    // reference and outlives the scan.
    const ScanCounts counts = scanFolder(args, period, [&](const ScanPeriod&) {
        return RecordVisitor([&tally](const InspectionRecord& record) { tally.add(record); });
    });
    out << retuneText(tally, counts, period);
    return 0;
}
}  // namespace

// Without a precision, std::to_chars gives the shortest text that reads back as the same float, so
// 0.1f prints as "0.1". NaN is handled first to have one spelling on every platform.
std::string shortestFloatText(float value) {
    if (std::isnan(value)) return "nan";
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return "?";
    return std::string(buf, ptr);
}

// args starts with the command, not the program name. Returns 0 on success, 1 when judge found an
// NG image and 2 after a ProbeError.
int probeMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        if (args.empty()) fail("no command; usage:\n" + std::string(usageText));
        const std::string& cmd = args[0];
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (cmd == "hue") return cmdHue(rest, out);
        if (cmd == "measure") return cmdMeasure(rest, out);
        if (cmd == "judge") return cmdJudge(rest, out);
        if (cmd == "setting") return cmdSetting(rest, out);
        if (cmd == "hue-table") return cmdHueTable(rest);
        if (cmd == "report") return cmdReport(rest, out);
        if (cmd == "retune") return cmdRetune(rest, out);
        if (cmd == "help" || cmd == "--help" || cmd == "-h") {
            out << usageText;
            return 0;
        }
        fail("unknown command '" + cmd + "' (commands: hue, measure, judge, setting, hue-table, report, retune, help)");
    } catch (const ProbeError& e) {
        err << "quorlin-probe: " << e.message << "\n";
        return 2;
    }
}
