// Model loading: one read per key, straight from the file every time, so an
// edit made by the model window is seen at the next check.
#include "capture/model_record.h"

#include "app/settings.h"

ModelRecord loadModelRecord() {
    ModelRecord m;
    m.region.left = readSetting("ALeft", 10);
    m.region.top = readSetting("ATop", 10);
    m.region.width = readSetting("AWidth", 60);
    m.region.height = readSetting("AHeight", 60);
    m.storedCaptureWidth = readSetting("ACapWidth", 0);
    m.storedCaptureHeight = readSetting("ACapHeight", 0);
    // Written as AData129; read under this spelling, relying on case-blind keys.
    m.modelHue = readSetting("Adata129", 30);
    m.tolerance = readSetting("AJudge", 10);
    m.band = makeJudgementBand(m.modelHue, m.tolerance);
    m.buzzerMode = readSetting("ABuzzer", 1);
    return m;
}

bool modelIsStored(const ModelRecord& model) {
    return model.storedCaptureWidth >= 1 && model.storedCaptureHeight >= 1;
}
