// Stands in for a front end during a measurement: keeps every correction of the
// settings and counts the beeps, so tests can assert what a user would have seen.
#pragma once

#include <string>
#include <vector>

#include "measurement/window_measurement.h"

namespace kurvane::test {

struct Correction {
    Setting setting;
    CorrectionReason reason;
    std::string text;
    bool operator==(const Correction&) const = default;
};

class RecordingObserver final : public SettingsObserver {
public:
    void SettingCorrected(Setting setting, CorrectionReason reason, const std::string& newText) override
    {
        corrections.push_back({setting, reason, newText});
    }
    void Beep() override { ++beeps; }

    std::vector<Correction> corrections;
    int beeps = 0;
};

}  // namespace kurvane::test
