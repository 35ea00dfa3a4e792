// Readiness: whether the current video format can be inspected and the stored
// model fits it. Decided only by checkVideoFormat; the effects on the main
// window go through CaptureUi so the order is testable without a window.
#pragma once

#include <cstdint>
#include <string>

#include "app/main_controls.h"
#include "capture/model_record.h"

struct CaptureState {
    std::int32_t captureWidth = 0;
    std::int32_t captureHeight = 0;
    int inspectionReady = 0;
    bool formatAcceptable = false;  // 24-bit, sized as stated, at most 640 x 480
    ModelRecord model;  // as last loaded by checkVideoFormat
};

extern CaptureState captureState;

struct DisplaySize {
    std::int32_t width;
    std::int32_t height;
};

// 320 x 240 when either side of the capture is below it, else the capture size.
DisplaySize displaySizeFor(std::int32_t captureWidth, std::int32_t captureHeight);

// The fields of the driver's BITMAPINFOHEADER that the check looks at.
struct VideoFormatInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t sizeImage = 0;
};

struct CaptureUi {
    virtual ~CaptureUi() = default;
    virtual void enableButton(int controlId, bool enabled) = 0;
    virtual void showError(const std::string& text) = 0;  // the "エラー" box
    virtual ModelRecord loadModel() = 0;
};


extern const char* const frameTooLargeText;
extern const char* const notRgb24Text;
extern const char* const noModelText;
extern const char* const modelSizeMismatchText;
extern const char* const regionOutsideFrameText;

// Sets captureWidth/Height from the format, loads the model when the format
// is acceptable, sets inspectionReady and returns it.
int checkVideoFormat(CaptureState& state, const VideoFormatInfo& format, CaptureUi& ui);
