// The change history (変更履歴): one CSV line for every change to what a
// verdict depends on or where it goes (model stores, product types, I/O and
// record settings, the lock), with who made it and what it was before and
// after. Kept as the records are kept: the GUI thread appends the line,
// flushed, to a journal in the station's spool (its own disk) and returns; a
// worker thread forwards the journal to the history file in the records
// folder (or beside quorlin.ini while recording is off) and clears it only
// once the file took it. Before forwarding it reads the file's end and
// skips lines already there, so a kill between the two repeats nothing.
// A model store's still frame goes the same way, as a picture the line names.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inspect/hue.h"
#include "record/record_format.h"
#include "record/record_storage.h"

struct ChangeEntry {
    RecordTime time;
    std::string computer;  // the station
    std::string user;      // the Windows user signed in
    bool byPlc = false;    // made by the PLC, not by someone at the station
    std::string what;      // e.g. "モデル登録", "品種切替"
    std::string before;
    std::string after;
    std::string picture;   // relative to the folder, '\' separated; empty when none
};

// BOM and header line of the history file.
std::string changeHistoryHeader();
std::string changeLine(const ChangeEntry& entry);
// False for the header and damaged or torn lines.
bool parseChangeLine(const std::string& line, ChangeEntry& entry);
// "変更履歴_<computer>.csv".
std::string changeHistoryFileName(const std::string& computer);
// "pictures\models\<computer>_<yyyymmdd>_<hhmmssmmm>_model.bmp".
std::string changePictureName(const RecordTime& time, const std::string& computer);

struct ChangeHistoryStatus {
    RecordFault fault = RecordFault::None;  // of the last forwarding; None once it works again
    std::uint32_t systemError = 0;
    std::size_t waiting = 0;  // lines in the journal not yet in the file
};

class ChangeHistory {
public:
    // Stepped: no thread, the tests call forwardOnce.
    ChangeHistory(RecordStorage& storage, bool stepped = false);
    ~ChangeHistory();
    ChangeHistory(const ChangeHistory&) = delete;
    ChangeHistory& operator=(const ChangeHistory&) = delete;

    // Where the journal waits (the spool folder) and where the history of
    // changes added from now on goes.
    void configure(const std::string& spool, const std::string& folder);
    // GUI thread: the line (and the frame's picture, when given) made durable
    // in the spool. False when the spool could not take it.
    bool add(ChangeEntry entry, const FrameBuffer* picture = nullptr);
    ChangeHistoryStatus status() const;
    // One forwarding round; true when the journal is empty afterwards.
    bool forwardOnce();
    // At exit: the worker is not waited for; the journal keeps what it has not forwarded.
    void stopAtExit();

    static constexpr const char* kJournalName = "changes.journal";
    static constexpr const char* kPictureFolder = "change-pictures";

private:
    void loop();

    RecordStorage& storage_;
    const bool stepped_;
    mutable std::mutex mutex_;       // the journal's size and the settings
    std::condition_variable wake_;
    std::string spool_, folder_;
    std::uint64_t forwarded_ = 0;    // bytes of the journal already in the file
    ChangeHistoryStatus status_;
    bool stopping_ = false;
    std::thread worker_;
};
