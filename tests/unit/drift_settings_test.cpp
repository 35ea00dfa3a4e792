// What the drift watch keeps in [DriftWatch]: its two choices, the model
// fingerprints its kept values belong to, the teach figures, which state a
// model gets back, and bit 3 on the I/O codes.
#include "drift/drift_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "io/io_signal.h"

namespace {

// Every field here that enters the fingerprint is spelled out again in the text
// "113,10,40,30,100,80,320,240" further down, so a changed number has to be changed there too.
ModelRecord sampleModel() {
    ModelRecord m;
    m.modelHue = 113;
    m.tolerance = 10;
    m.region = InspectionRegion{40, 30, 100, 80};
    m.storedCaptureWidth = 320;
    m.storedCaptureHeight = 240;
    return m;
}

// A state that has learned and watches: every learned inspection the same.
DriftWatchState learnedState() {
    // Tolerance 10 and a mean of 113 without any scatter put the centre at 113 and the sigma at
    // its floor, and the light fed in equals the baseline of 120 and 90. The state therefore ends
    // up watching with no reason raised.
    DriftWatchState s;
    driftStartLearning(s, DriftBaseline{true, 120, 90}, 10);
    RegionFigures figures;
    figures.brightness = 120;
    figures.chroma = 90;
    // Exactly kDriftLearnCount inspections are needed: with one fewer the state would still be
    // learning, and the tests that expect a watching state would fail.
    for (std::int32_t i = 1; i <= kDriftLearnCount; ++i) driftAddInspection(s, 113.0f, figures, i);
    return s;
}

}  // namespace

TEST(DriftSettings, OnlyOneTurnsAChoiceOn) {
    struct Case {
        // An absent key (nullopt) and a key that is present but empty are separate inputs, and
        // both must read as off.
        std::optional<std::string> enabled, outputBit;
        bool wantEnabled, wantOutputBit;
    };
    // The comparison is not with the bare text "1": " 1 " and "01" also count as on, while "2",
    // "-1", "yes" and the empty text are off. The two choices are read independently, so the bit
    // may be on while the watch is off.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, false},  // no section: as without the watch
        {"1", std::nullopt, true, false},
        {"1", "1", true, true},
        {"0", "1", false, true},
        {" 1 ", "2", true, false},
        {"", "-1", false, false},
        {"yes", "01", false, true},
    };
    for (const Case& c : cases) {
        const DriftSettings s = driftSettingsFrom(c.enabled, c.outputBit);
        EXPECT_EQ(s.enabled, c.wantEnabled) << c.enabled.value_or("(none)");
        EXPECT_EQ(s.outputBit, c.wantOutputBit) << c.outputBit.value_or("(none)");
    }
    // Both keys are written even when a choice is off, and in this order. The round trip below
    // takes them by position, so swapping the entries would swap the choices.
    EXPECT_EQ(driftSettingsEntries(DriftSettings{true, false}),
              (SettingsEntries{{"Enabled", "1"}, {"OutputBit", "0"}}));
    for (bool enabled : {false, true})
        for (bool outputBit : {false, true}) {
            const SettingsEntries e = driftSettingsEntries(DriftSettings{enabled, outputBit});
            const DriftSettings back = driftSettingsFrom(e[0].second, e[1].second);
            EXPECT_EQ(back.enabled, enabled);
            EXPECT_EQ(back.outputBit, outputBit);
        }
    // The two settings differ in the output bit alone, so a text that mentioned just the first
    // choice would fail here.
    EXPECT_NE(driftSettingsText(DriftSettings{true, true}), driftSettingsText(DriftSettings{true, false}));
}

TEST(DriftSettings, KeysNameThePlainModelOrTheType) {
    // Type 0 stands for the plain model and gets a key without a number; other types append theirs
    // without padding, so 3 gives "Type3".
    EXPECT_EQ(driftStateKey(0), "Model");
    EXPECT_EQ(driftStateKey(3), "Type3");
    EXPECT_EQ(driftStateKey(999), "Type999");
    EXPECT_EQ(driftTeachKey(0), "TeachModel");
    EXPECT_EQ(driftTeachKey(12), "TeachType12");
}

TEST(DriftSettings, TheFingerprintChangesWithEveryPartOfTheModel) {
    const ModelRecord m = sampleModel();
    const std::string fingerprint = modelFingerprint(m);
    // The order is hue, tolerance, left, top, width, height, capture width, capture height. The
    // exact text matters because kept values are matched against it: another format would make
    // values already in the section belong to no model, and their watches would learn again.
    EXPECT_EQ(fingerprint, "113,10,40,30,100,80,320,240");
    // A verdict's facts name the same model the same way.
    EXPECT_EQ(modelFingerprint(113, 10, m.region, 320, 240), fingerprint);
    // The buzzer and the band are no part of it; everything else is.
    ModelRecord same = m;
    same.buzzerMode = 3;
    same.band = JudgementBand{0, 0};
    EXPECT_EQ(modelFingerprint(same), fingerprint);
    // One copy for each of the eight parts, with a single field changed in each, so a part dropped
    // from the fingerprint fails on its own copy. A part added to the fingerprint needs a further
    // copy here.
    ModelRecord changed[8] = {m, m, m, m, m, m, m, m};
    changed[0].modelHue = 114;
    changed[1].tolerance = 9;
    changed[2].region.left = 41;
    changed[3].region.top = 31;
    changed[4].region.width = 101;
    changed[5].region.height = 81;
    changed[6].storedCaptureWidth = 640;
    changed[7].storedCaptureHeight = 480;
    for (const ModelRecord& c : changed) EXPECT_NE(modelFingerprint(c), fingerprint) << modelFingerprint(c);
    ModelRecord negative = m;
    // A region may start left of the frame's edge as far as the fingerprint is concerned: the sign
    // is written out, not clamped to 0.
    negative.region.left = -5;
    EXPECT_EQ(modelFingerprint(negative), "113,10,-5,30,100,80,320,240");
}

TEST(DriftSettings, AKeptValueServesOnlyTheModelItNames) {
    const std::string fp = "113,10,40,30,100,80,320,240";
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> payload;
    };
    // A kept value is the fingerprint, a bar and the payload. An empty payload under the right
    // fingerprint comes back as an empty string, which is not the same as nullopt. The
    // fingerprints ending in 24 and 2400 are a shorter and a longer neighbour of the one ending in
    // 240, so a match on a mere prefix, in either direction, would fail.
    const Case cases[] = {
        {keptValue(fp, "P1,0,1"), std::string("P1,0,1")},
        {keptValue(fp, ""), std::string("")},
        {keptValue(fp, "a|b"), std::string("a|b")},                   // only the first bar parts
        {std::string("113,10,40,30,100,80,320,24|P1"), std::nullopt},   // another frame size
        {std::string("113,10,40,30,100,80,320,2400|P1"), std::nullopt}, // a longer number
        {std::string("P1,0,1"), std::nullopt},                          // no fingerprint at all
        {std::string(""), std::nullopt},
        {std::nullopt, std::nullopt},                                    // no key
    };
    for (const Case& c : cases) EXPECT_EQ(keptPayload(c.value, fp), c.payload) << c.value.value_or("(none)");
}

TEST(DriftSettings, TeachFiguresReadBackBitForBit) {
    TeachRecord t;
    // The sum is 0.30000000000000004, not 0.3, and needs 17 significant digits in the text. Like
    // 1/3 below, it would come back as a neighbouring double if fewer were written.
    t.figures.hueSpread = 0.1 + 0.2;
    t.figures.brightness = 152.33333333333334;
    t.figures.chroma = 80.0;
    t.figures.clippedShare = 1.0 / 3.0;
    t.suggestedTolerance = 7;
    TeachRecord back;
    ASSERT_TRUE(parseTeachRecord(teachRecordText(t), back)) << teachRecordText(t);
    // Comparing the bytes is stricter than ==, which would also take 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(&back.figures.hueSpread, &t.figures.hueSpread, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&back.figures.brightness, &t.figures.brightness, sizeof(double)), 0);
    EXPECT_EQ(back.figures.chroma, 80.0);
    EXPECT_EQ(std::memcmp(&back.figures.clippedShare, &t.figures.clippedShare, sizeof(double)), 0);
    EXPECT_EQ(back.suggestedTolerance, 7);
    // A hand edit or a torn value is no record.
    const char* const damaged[] = {"", "0.3,152,80,0.5", "0.3,152,80,0.5,7,1", "0.3,152,80,0.5,x", "0.3,300,80,0.5,7",
                                   "0.3,152,80,1.5,7", "-1,152,80,0.5,7", "0.3,152,80,0.5,51", "0.3,152,80,0.5,7.5",
                                   "0.3,,80,0.5,7", "nan,152,80,0.5,7"};
    // The rows cover a wrong number of fields, an empty one, text that is no number, values out of
    // range (300, 1.5, -1, 51) and a fraction where a whole number is due (7.5). The nan row
    // matters because nan compares false with both bounds, so a test for "too small or too large"
    // alone would let it through. What is left in back after a refusal is not checked.
    for (const char* d : damaged) EXPECT_FALSE(parseTeachRecord(d, back)) << d;
}

TEST(DriftSettings, AModelGetsItsOwnStateBackOrLearnsAgain) {
    const std::string fp = modelFingerprint(sampleModel());
    const DriftWatchState learned = learnedState();
    ASSERT_FALSE(driftLearning(learned));
    TeachRecord teach;
    // The taught light, 150 and 70, differs on purpose from the 120 and 90 inside the learned
    // state, so the checks below can tell which of the two a baseline came from.
    teach.figures.brightness = 150;
    teach.figures.chroma = 70;
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::optional<TeachRecord> teach;
        bool fresh;
        bool baselineKnown;
    };
    // The foreign fingerprint differs in the hue alone, 200 against 113. A value is given back
    // when its fingerprint matches and its payload parses; otherwise learning starts again, with
    // the teach figures as baseline if there are any and with no baseline if not.
    const Case cases[] = {
        {"its own state", keptValue(fp, driftStateText(learned)), teach, false, true},
        {"another model's state", keptValue("200,10,40,30,100,80,320,240", driftStateText(learned)), teach, true, true},
        {"another model's, no teach figures", keptValue("200,10,40,30,100,80,320,240", driftStateText(learned)),
         std::nullopt, true, false},
        {"a damaged state", keptValue(fp, "P1,zz"), std::nullopt, true, false},
        {"nothing kept", std::nullopt, teach, true, true},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected answer, so the call has to write it in
        // both directions; leaving it untouched fails.
        bool fresh = !c.fresh;
        const DriftWatchState s = keptDriftState(c.value, c.teach, fp, 10, &fresh);
        EXPECT_EQ(fresh, c.fresh) << c.name;
        EXPECT_EQ(driftLearning(s), c.fresh) << c.name;
        EXPECT_EQ(s.baseline.known, c.baselineKnown) << c.name;
        if (c.fresh && c.baselineKnown) {
            EXPECT_EQ(s.baseline.brightness, 150) << c.name;
            EXPECT_EQ(s.baseline.chroma, 70) << c.name;
        }
        if (!c.fresh) {
            // Comparing the whole kept text covers everything that is stored of a state, not just
            // the baseline.
            EXPECT_EQ(driftStateText(s), driftStateText(learned)) << c.name;
        }
    }
}

namespace {

// [DriftWatch] in memory, counting the reads.
struct Section {
    std::map<std::string, std::string> values;
    int reads = 0;
    // The returned function holds a pointer to this Section, so the Section must outlive it and
    // stay where it is. A lookup that finds nothing counts as a read as well.
    DriftValueReader reader() {
        return [this](const std::string& key) -> std::optional<std::string> {
            ++reads;
            const auto it = values.find(key);
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
    }
};

void inspect(DriftWatches& w, int times) {
    RegionFigures figures;
    figures.brightness = 76.5;
    figures.chroma = 255;
    // The callers stay below kDriftLearnCount, so state.learned equals the number of parts fed in
    // and serves as a marker for which watch is current.
    for (int i = 0; i < times; ++i) driftAddInspection(w.current.state, 113.0f, figures, i + 1);
}

}  // namespace

TEST(DriftSettings, EachTypeKeepsItsOwnWatchThroughChangeovers) {
    const std::string red = "113,10,40,30,100,80,320,240", blue = "353,10,40,30,100,80,320,240";
    TeachRecord teach;
    teach.figures.brightness = 76.5;
    teach.figures.chroma = 255;
    teach.suggestedTolerance = 2;
    Section section;
    // The section holds nothing but the plain model's teach figures, under the red fingerprint.
    // Type 1 has no key of its own and falls back to them because its model is red too; for type 2
    // the same value is refused, since its fingerprint is blue.
    section.values["TeachModel"] = keptValue(red, teachRecordText(teach));
    DriftWatches w;
    const DriftValueReader read = section.reader();

    // Type 1, made from the plain model: no figures of its own, the plain ones.
    EXPECT_TRUE(useDriftWatch(w, 1, red, 10, read));
    EXPECT_TRUE(w.current.teach.has_value());
    EXPECT_TRUE(w.current.state.baseline.known);
    EXPECT_EQ(w.current.state.baseline.brightness, 76.5);
    // Type 1 gets five parts and type 2 gets three, so a mix-up of the two on the way back would
    // show in the counts.
    inspect(w, 5);
    const int readsAfterFirst = section.reads;
    EXPECT_FALSE(useDriftWatch(w, 1, red, 10, read));  // the same watch: nothing read
    EXPECT_EQ(section.reads, readsAfterFirst);

    // Type 2: a blue model whose figures the plain model's do not name.
    EXPECT_TRUE(useDriftWatch(w, 2, blue, 10, read));
    EXPECT_FALSE(w.current.teach.has_value());
    EXPECT_FALSE(w.current.state.baseline.known);
    EXPECT_EQ(w.current.state.learned, 0);
    inspect(w, 3);

    // Back and forth: each goes on where it was, with nothing read again.
    const int readsBeforeBack = section.reads;
    EXPECT_TRUE(useDriftWatch(w, 1, red, 10, read));
    EXPECT_EQ(w.current.state.learned, 5);
    EXPECT_TRUE(useDriftWatch(w, 2, blue, 10, read));
    EXPECT_EQ(w.current.state.learned, 3);
    EXPECT_EQ(section.reads, readsBeforeBack);

    // Type 1's model changed meanwhile (a hand edit): its watch learns again.
    EXPECT_TRUE(useDriftWatch(w, 1, "113,12,40,30,100,80,320,240", 12, read));
    // Tolerance 12 instead of 10 makes another fingerprint, so the watch in memory with its five
    // learned parts no longer fits and the section is asked again.
    EXPECT_EQ(w.current.state.learned, 0);
    EXPECT_EQ(w.current.tolerance, 12);
    EXPECT_GT(section.reads, readsBeforeBack);
}

TEST(DriftSettings, AStoreStartsItsTypesWatchAfreshAndKeepsIt) {
    const std::string red = "113,10,40,30,100,80,320,240", blue = "353,10,40,30,100,80,320,240";
    Section section;
    DriftWatches w;
    const DriftValueReader read = section.reader();
    useDriftWatch(w, 2, blue, 10, read);
    inspect(w, 4);
    // The plain model's watch is the current one when type 2 is stored below, so the store has to
    // set it aside with its seven parts before it takes over.
    useDriftWatch(w, 0, red, 10, read);
    inspect(w, 7);
    TeachRecord teach;
    teach.figures.brightness = 80;
    teach.figures.chroma = 200;
    // The tally is filled so that the kept text, "0,80,200,0,3" further down, shows that it is not
    // among the stored figures.
    teach.figures.tally = HueTally{1234.0f, 10};
    teach.suggestedTolerance = 3;
    const std::string stored = "120,8,40,30,100,80,320,240";
    useStoredDriftWatch(w, 2, stored, 8, teach);
    EXPECT_EQ(w.current.type, 2);
    EXPECT_EQ(w.current.state.learned, 0);
    EXPECT_TRUE(w.current.state.baseline.known);
    EXPECT_EQ(w.current.state.baseline.chroma, 200);
    EXPECT_EQ(w.current.teach->suggestedTolerance, 3);
    // The plain model's watch was left as it was; type 2's old one is gone.
    EXPECT_TRUE(useDriftWatch(w, 0, red, 10, read));
    EXPECT_EQ(w.current.state.learned, 7);
    // The section is still empty here, so the teach figures can only come from the watch held in
    // memory. A watch that had been dropped would return without them.
    EXPECT_TRUE(useDriftWatch(w, 2, stored, 8, read));
    EXPECT_EQ(w.current.state.learned, 0);
    EXPECT_EQ(w.current.teach->suggestedTolerance, 3);

    // What the section keeps of it reads back as the same watch.
    const SettingsEntries entries = keptDriftEntries(w.current, true);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "Type2");
    EXPECT_EQ(entries[1].first, "TeachType2");
    EXPECT_EQ(entries[1].second, keptValue(stored, "0,80,200,0,3"));
    // With false the teach figures are left out, which leaves one entry instead of two.
    EXPECT_EQ(keptDriftEntries(w.current, false).size(), 1u);
    Section kept;
    for (const auto& [key, value] : entries) kept.values[key] = value;
    // Starting from an empty DriftWatches leaves the entries just written as the sole source, as
    // after a restart.
    DriftWatches again;
    useDriftWatch(again, 2, stored, 8, kept.reader());
    EXPECT_EQ(driftStateText(again.current.state), driftStateText(w.current.state));
    ASSERT_TRUE(again.current.teach.has_value());
    EXPECT_EQ(again.current.teach->figures.chroma, 200);
}

TEST(DriftSettings, BitThreeOnlyWhileAWarningIsLatchedAndAllowed) {
    DriftWatchState warned = learnedState();
    // The copy is taken before the reason is set, so the two states differ in nothing but the
    // latched warning.
    DriftWatchState quiet = warned;
    warned.reasons = kDriftBeyondLimits;
    struct Case {
        bool enabled, outputBit;
        const DriftWatchState* state;
        std::uint8_t bits;
    };
    // The bit needs all three conditions: watch enabled, output allowed, warning latched. The
    // second row takes away the warning, the third the output, the fourth the watch.
    const Case cases[] = {
        {true, true, &warned, kWarningBit},
        {true, true, &quiet, 0},
        {true, false, &warned, 0},
        {false, true, &warned, 0},
        {false, false, &warned, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(driftWarningBits(DriftSettings{c.enabled, c.outputBit}, *c.state), c.bits)
            << c.enabled << c.outputBit << c.state->reasons;
}

// The acknowledgement writes the last code again without bit 3, and a new
// warning with it; under inversion the bit is a 0 on the wire.
TEST(DriftSettings, BitThreeComposesWithTheCodeUnderInversion) {
    struct Case {
        std::uint8_t written, xorFlag;
        bool on;
        std::uint8_t again;
    };
    // Under inversion the byte is turned back, changed and inverted again: 253 is 2 inverted, 2
    // with bit 3 is 10, and 10 inverted is 245. Setting a bit that is already there must leave the
    // byte as it is.
    const Case cases[] = {
        {2, 0, true, 10},      // OK gains bit 3
        {10, 0, false, 2},     // and loses it
        {0x14, 0, true, 0x1C}, // NG with type ready
        {10, 0, true, 10},     // already there: the same byte
        {253, 1, true, 245},   // OK inverted
        {245, 1, false, 253},
        {255, 1, true, 247},   // idle inverted
        {0xE3, 1, false, 0xEB},
        {247, 1, true, 247},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withStatusBit(c.written, c.xorFlag, kWarningBit, c.on), c.again)
            << int(c.written) << " xor " << int(c.xorFlag) << " on " << c.on;
    }
    // The same as composing every code with the bit afresh.
    for (std::uint8_t xorFlag : {std::uint8_t(0), std::uint8_t(1)}) {
        IoSettings io;
        io.usbXor = xorFlag;
        for (IoSignal s : {IoSignal::Idle, IoSignal::Busy, IoSignal::Ok, IoSignal::Ng})
            for (std::uint8_t status : {std::uint8_t(0), std::uint8_t(0x10), std::uint8_t(0x20)}) {
                // The status values 0x10 and 0x20 occupy other bits, so this also shows that
                // switching bit 3 leaves those alone, in both directions and with either polarity.
                const std::uint8_t plain = ioOutputValue(s, io, status);
                const std::uint8_t warned = ioOutputValue(s, io, std::uint8_t(status | kWarningBit));
                EXPECT_EQ(withStatusBit(plain, xorFlag, kWarningBit, true), warned);
                EXPECT_EQ(withStatusBit(warned, xorFlag, kWarningBit, false), plain);
            }
    }
}

TEST(DriftSettings, TheWindowNamesTheStateTheWatchIsIn) {
    DriftWatchState learning;
    driftStartLearning(learning, DriftBaseline{}, 10);
    DriftWatchState watching = learnedState();
    DriftWatchState warned = watching;
    // The reason and its No. are set by hand, so the label can be checked against a known number
    // without feeding parts until a rule breaks.
    warned.reasons = kDriftLight;
    warned.warnedAtCount = 57;
    // The order of precedence shows in these calls: a watch switched off hides even a latched
    // warning, and a missing model comes before the learning progress.
    EXPECT_EQ(driftStateLabel(false, true, warned), "使っていません");
    EXPECT_EQ(driftStateLabel(true, false, learning), "モデルが登録されていません");
    EXPECT_EQ(driftStateLabel(true, true, learning), "学習中（0 / " + std::to_string(kDriftLearnCount) + " 件）");
    EXPECT_EQ(driftStateLabel(true, true, watching), "監視中");
    EXPECT_EQ(driftStateLabel(true, true, warned), "警告中（No. 57 から）");
    // Both figures are rounded to two decimals, 113.016 to 113.02 and 0.4049 to 0.40. While
    // learning, the first argument suppresses them, so the zeros in the next call never appear.
    EXPECT_EQ(driftLimitsText(false, 113.016, 0.4049), "中心 113.02　σ 0.40");
    EXPECT_EQ(driftLimitsText(true, 0, 0), "学習が終わると表示します");
    RegionFigures now;
    now.brightness = 140.04;
    now.chroma = 88.96;
    EXPECT_EQ(driftLightText(DriftBaseline{true, 120, 90}, now), "明るさ　いま 140.0　登録時 120.0\n色の濃さ　いま 89.0　登録時 90.0");
    // Without a known baseline the taught half of each row is omitted, not shown as 0. Without any
    // inspection yet, the notice replaces both rows even if a baseline is known.
    EXPECT_EQ(driftLightText(DriftBaseline{}, now), "明るさ　いま 140.0\n色の濃さ　いま 89.0");
    EXPECT_EQ(driftLightText(DriftBaseline{true, 120, 90}, std::nullopt), "まだ検査していません");
    TeachRecord teach;
    teach.figures.hueSpread = 1.234;
    teach.figures.clippedShare = 0.5;
    teach.suggestedTolerance = 4;
    const std::string taught = teachFiguresText(teach, 10);
    // Searching for fragments leaves the surrounding wording free to change. The share 0.5 is
    // shown as a percentage, and the 10 is the tolerance passed in, not one kept in the record.
    EXPECT_NE(taught.find("色相のばらつき 1.23"), std::string::npos) << taught;
    EXPECT_NE(taught.find("飽和 50.0%"), std::string::npos) << taught;
    EXPECT_NE(taught.find("許容差の目安 4（いまは 10）"), std::string::npos) << taught;
    EXPECT_EQ(driftWarningSummary(watching), "警告なし");
    EXPECT_NE(driftWarningSummary(warned).find("（No. 57 から）"), std::string::npos);
}
