// Inspection records: what submit costs the GUI thread (the frame copy and the
// queue), and how many records a second the worker writes to a local folder,
// lines alone and with a picture each.
#include "record/recorder.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class BenchFolder {
public:
    BenchFolder() {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("quorlin-record-bench-" + std::to_string(seed()));
        fs::create_directories(dir_);
    }
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove_all(dir_.string() + "-spool", ec);
    }
    std::string path() const { return dir_.u8string(); }

private:
    fs::path dir_;
};

// Takes everything and keeps nothing: only the recorder's own work is timed.
class NullStorage : public RecordStorage {
public:
    StorageResult makeFolders(const std::string&) override { return {}; }
    StorageResult fileEnd(const std::string&, std::uint64_t& size, char& last) override {
        size = 1;
        last = '\n';
        return {};
    }
    StorageResult append(const std::string&, const std::string& bytes, std::size_t& written) override {
        written = bytes.size();
        return {};
    }
    // The spool's files are kept (the forwarder reads them back); the rest is thrown away.
    StorageResult writeWhole(const std::string& path, const std::string& bytes) override {
        if (path.compare(0, 6, "spool/") == 0) spool_[path] = bytes;
        return {};
    }
    StorageResult readWhole(const std::string& path, std::string& bytes) override {
        const auto it = spool_.find(path);
        if (it == spool_.end()) return {RecordFault::FolderMissing, 2};
        bytes = it->second;
        return {};
    }
    StorageResult readTail(const std::string&, std::size_t, std::string& tail) override {
        tail.clear();
        return {};
    }
    StorageResult list(const std::string&, std::vector<FolderEntry>& entries) override {
        entries.clear();
        return {};
    }
    StorageResult removeFile(const std::string& path) override {
        spool_.erase(path);
        return {};
    }
    StorageResult removeEmptyFolder(const std::string&) override { return {}; }
    StorageResult lockFile(const std::string&, std::uint64_t& lock) override {
        lock = 1;
        return {};
    }
    void unlockFile(std::uint64_t) override {}
    RecordTime now() override { return {2026, 12, 14, 12, 0, 0, 0}; }

private:
    std::map<std::string, std::string> spool_;
};

InspectionRecord sampleRecord(int count) {
    InspectionRecord r;
    r.time = {2026, 12, 14, 12, 0, count / 1000 % 60, count % 1000};
    r.computer = "LINE1-PC";
    r.count = count;
    r.mean = 121.25f;
    r.modelHue = 120;
    r.tolerance = 5;
    r.band = {115, 125};
    r.percent = "101%";
    r.verdict = Verdict::Ng;
    r.region = {100, 80, 200, 150};
    r.frameWidth = 640;
    r.frameHeight = 480;
    r.triggerToVerdictMs = 31.5;
    return r;
}

RecordSettings settingsFor(const std::string& folder, const std::string& spool, PictureMode pictures) {
    RecordSettings s;
    s.enabled = true;
    s.folder = folder;
    s.spool = spool;
    s.pictures = pictures;
    s.keepDays = 0;
    s.computer = "LINE1-PC";
    return s;
}

// The GUI thread's part of one verdict; arg 1 with a 640x480 picture.
void BM_RecordSubmit(benchmark::State& state) {
    NullStorage storage;
    Recorder recorder(storage, RecorderThreading::Stepped);
    recorder.start(settingsFor("bench", "spool", state.range(0) ? PictureMode::All : PictureMode::None));
    const std::vector<std::uint8_t> pixels(640 * 480 * 3, 90);
    const FrameBuffer frame{pixels.data(), 640, 480};
    int count = 0;
    for (auto _ : state) {
        if (!recorder.submit(sampleRecord(++count), &frame)) state.SkipWithError("dropped");
        if (count % 64 == 0) {
            state.PauseTiming();
            while (recorder.runOnce() == 0) {
            }
            state.ResumeTiming();
        }
    }
    recorder.stop(0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordSubmit)->Arg(0)->Arg(1);

// The threads' part: batches of 20 queued records spooled and forwarded,
// each step flushed, to a local folder; arg 1 with a 640x480 picture each.
void BM_RecordWriteBatch(benchmark::State& state) {
    BenchFolder folder;
    Recorder recorder(platformRecordStorage(), RecorderThreading::Stepped);
    recorder.start(settingsFor(folder.path(), folder.path() + "-spool", state.range(0) ? PictureMode::All : PictureMode::None));
    const std::vector<std::uint8_t> pixels(640 * 480 * 3, 90);
    const FrameBuffer frame{pixels.data(), 640, 480};
    int count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 20; ++i) recorder.submit(sampleRecord(++count), &frame);
        state.ResumeTiming();
        while (recorder.runOnce() == 0) {
        }
    }
    recorder.stop(0);
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_RecordWriteBatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
