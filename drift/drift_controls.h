// Control ids and the title of the 診断 window (also used by the end-to-end
// driver to find them).
#pragma once

enum DriftControlId : int {
    DriftStateLabelId = 120,
    DriftStateFieldId,
    DriftLimitsLabelId,
    DriftLimitsFieldId,
    DriftTeachLabelId,
    DriftTeachFieldId,
    DriftLightLabelId,
    DriftLightFieldId,
    DriftReasonLabelId,
    DriftReasonFieldId,
    DriftAcknowledgeButtonId,
    DriftEnableCheckId,
    DriftOutputCheckId,
    DriftCloseButtonId,
};

#define DriftWindowTitle L"診断"
