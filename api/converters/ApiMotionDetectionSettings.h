// The REST API's copy of the intercom's motion detection section: smallest object and sensitivity
// by day and night, and the watched area, a bit mask of grid cells on the broker and rows of 0 and
// 1 on the REST side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RequestParams;

class ApiMotionDetectionSettings {
public:
    // A REST grid: 12 rows of 21 cells or 21 rows of 12, stored in 32 mask bytes.
    static constexpr size_t kGridCells = 252;
    static constexpr size_t kMaskBytes = 32;

    ApiMotionDetectionSettings() = default;

    // The "settings/motiondetection/get" payload; the result is the valid flag.
    bool FromMqttJson(const std::string& json);
    // The "settings" object of "settings/motiondetection/set".
    std::string ToMqttJson() const;
    bool IsValid() const { return valid; }
    // The default area (1 x 1, mask [1]) is shown as 12 rows of 21 active cells, and the record's
    // size becomes 21 x 12: callers pass a copy. Cells beyond a short mask are 0.
    std::string ToRestJson();
    // Merges a REST body; on false, error says why where a reason is known (the caller presets
    // it) and the record may be partly changed.
    bool FromRestJson(const std::string& body, std::string& error);

    int32_t minObjSizeDay = 20;
    int32_t minObjSizeNight = 20;
    int32_t sensitivityDay = 5;
    int32_t sensitivityNight = 5;
    int32_t areaWidth = 1;
    int32_t areaHeight = 1;
    std::vector<int32_t> areaBitmask{1};
    bool valid = false;
};

// Appends one REST row to the grid; false on a value other than 0 and 1 or a count other than
// expectedCount (nothing is appended then).
bool MotionAreaRowParser(size_t expectedCount, const std::vector<int32_t>& row,
                         std::vector<uint8_t>& grid);
// The cells of row rowNumber (from 1) of a grid of cellsPerRow cells per row; cells the grid does
// not hold are 0.
std::vector<int32_t> MotionAreaRowSlice(size_t rowNumber, size_t cellsPerRow,
                                        const std::vector<uint8_t>& grid);
