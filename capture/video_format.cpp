/*
 * Decides whether inspection may run with the current capture format and keeps the answer in the
 * shared captureState. checkVideoFormat tests the frame limit, then the pixel layout, and only
 * then loads the model and tests it against the frame. The first failed test shows one message and
 * sets the buttons.
 */
#include "capture/video_format.h"

CaptureState captureState;

const char* const frameTooLargeText =
    "ビデオサイズは　横：640、縦480　ピクセル以下に設定してください。\n"
    "RGB24に設定できないカメラは使用できません。";
const char* const notRgb24Text =
    "ビデオ設定の形式をRGB24に設定してください。\n"
    "RGB24に設定できないカメラは使用できません。";
const char* const noModelText = "モデルを設定してください。";
const char* const modelSizeMismatchText =
    "モデル設定サイズとビデオサイズが異なります。モデルを再設定してください。";
const char* const regionOutsideFrameText =
    "モデルの検査枠がビデオ画像からはみ出しています。モデルを再設定してください。";

DisplaySize displaySizeFor(std::int32_t captureWidth, std::int32_t captureHeight) {
    // One short side replaces both: 640 by 200 is shown as 320 by 240.
    if (captureWidth < 320 || captureHeight < 240) return DisplaySize{320, 240};
    return DisplaySize{captureWidth, captureHeight};
}

int checkVideoFormat(CaptureState& state, const VideoFormatInfo& format, CaptureUi& ui) {
    state.captureWidth = format.width;
    state.captureHeight = format.height;
    int result = 0;
    state.formatAcceptable = false;
    if (state.captureWidth > 640 || state.captureHeight > 480) {
        ui.showError(frameTooLargeText);
        ui.enableButton(StartButtonId, false);
        ui.enableButton(ModelButtonId, false);
    } else {
        // A negative height (top-down rows) or width must never pass, even
        // when the product of two negatives matches the image size.
        const std::int64_t bytes = std::int64_t(state.captureWidth) * state.captureHeight * 3;
        // 320 by 240 needs exactly 230400 bytes, so padded rows or a stated size of 0 are refused.
        // The signed cast makes sizes from 2^31 up negative, which no valid product equals.
        const bool acceptable = format.bitCount == 24 && state.captureWidth >= 1 && state.captureHeight >= 1 &&
                                bytes == std::int64_t(std::int32_t(format.sizeImage));
        if (!acceptable) {
            ui.showError(notRgb24Text);
            ui.enableButton(StartButtonId, false);
            ui.enableButton(ModelButtonId, false);
        } else {
            // The format counts as acceptable even if the model tests below fail.
            state.formatAcceptable = true;
            ui.enableButton(StartButtonId, true);
            ui.enableButton(ModelButtonId, true);
            ui.enableButton(IoButtonId, true);
            state.model = ui.loadModel();
            if (!modelIsStored(state.model)) {
                ui.showError(noModelText);
                // Only Start goes off again; the model button stays on so a model can be set.
                ui.enableButton(StartButtonId, false);
            } else if (state.model.storedCaptureWidth != state.captureWidth ||
                       state.model.storedCaptureHeight != state.captureHeight) {
                ui.showError(modelSizeMismatchText);
                ui.enableButton(StartButtonId, false);
            } else if (!regionInsideFrame(state.model.region, state.captureWidth, state.captureHeight)) {
                // Never measure outside the frame: refused like a model that does not fit.
                ui.showError(regionOutsideFrameText);
                ui.enableButton(StartButtonId, false);
            } else {
                result = 1;
            }
        }
    }
    // Written last, so while showError and loadModel run, inspectionReady still holds its earlier
    // value.
    state.inspectionReady = result;
    return result;
}
