/*
 * Translates motion detection settings between a bit mask and rows of cells. Both directions go
 * through a flat grid of one byte per cell, row after row, and number the bits alike: cell k is
 * bit k % 8 of byte k / 8, lowest bit first. ToRestJson unpacks the mask and cuts it with
 * MotionAreaRowSlice; FromRestJson collects rows with MotionAreaRowParser and packs them. A change
 * of bit order on one side must be made on the other.
 */
#include "api/converters/ApiMotionDetectionSettings.h"

#include <algorithm>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

namespace {

constexpr int32_t kLongRow = 21;
constexpr int32_t kShortRow = 12;
// This limit and the next are unsigned because values are cast before the comparison, which makes
// negative ones fail: -1 becomes 4294967295.
constexpr uint32_t kMaxObjectSize = 90;
constexpr uint32_t kMaxSensitivity = 10;
constexpr int32_t kMaxShownSize = 255;

std::string RowKey(int32_t row) {
    return "row_" + std::to_string(row);
}

}  // namespace

bool MotionAreaRowParser(size_t expectedCount, const std::vector<int32_t>& row,
                         std::vector<uint8_t>& grid) {
    if (row.size() != expectedCount) {
        return false;
    }
    for (int32_t cell : row) {
        if (static_cast<uint32_t>(cell) > 1) {
            return false;
        }
    }
    // The cells were all tested above, so narrowing them to one byte loses nothing.
    grid.insert(grid.end(), row.begin(), row.end());
    return true;
}

std::vector<int32_t> MotionAreaRowSlice(size_t rowNumber, size_t cellsPerRow,
                                        const std::vector<uint8_t>& grid) {
    std::vector<int32_t> cells(cellsPerRow, 0);
    // Rows count from 1; 0 would wrap to a huge offset below. Row 3 of 21 cells starts at 42.
    if (rowNumber == 0) {
        return cells;
    }
    const size_t first = (rowNumber - 1) * cellsPerRow;
    for (size_t i = 0; i < cellsPerRow && first + i < grid.size(); ++i) {
        cells[i] = grid[first + i];
    }
    return cells;
}

bool ApiMotionDetectionSettings::FromMqttJson(const std::string& json) {
    valid = false;
    RequestParams params;
    params.Parse(json);
    // The chain stops at the first failed read, so later members keep their earlier values.
    valid = params.GetInt("minObjSizeDay", minObjSizeDay) &&
            params.GetInt("minObjSizeNight", minObjSizeNight) &&
            params.GetInt("sensitivityDay", sensitivityDay) &&
            params.GetInt("sensitivityNight", sensitivityNight) &&
            params.GetInt("areaWidth", areaWidth) && params.GetInt("areaHeight", areaHeight) &&
            params.GetIntList("areaBitmask", areaBitmask);
    return valid;
}

std::string ApiMotionDetectionSettings::ToMqttJson() const {
    JsonStringBuilder mask(true);
    mask.AddIntItemsFrom(areaBitmask);
    JsonStringBuilder json;
    json.AddInt("minObjSizeDay", minObjSizeDay)
        .AddInt("minObjSizeNight", minObjSizeNight)
        .AddInt("sensitivityDay", sensitivityDay)
        .AddInt("sensitivityNight", sensitivityNight)
        .AddInt("areaWidth", areaWidth)
        .AddInt("areaHeight", areaHeight)
        .AddObject("areaBitmask", mask);
    return json.Finish();
}

std::string ApiMotionDetectionSettings::ToRestJson() {
    std::vector<uint8_t> cells;
    if (areaWidth == 1 && areaHeight == 1 && areaBitmask == std::vector<int32_t>{1}) {
        // The members themselves are changed, as width and height below are taken from them.
        areaWidth = kLongRow;
        areaHeight = kShortRow;
        cells.assign(kGridCells, 1);
    } else {
        for (int32_t byte : areaBitmask) {
            for (int bit = 0; bit < 8; ++bit) {
                // Byte 5 becomes 1, 0, 1, 0, 0, 0, 0, 0; bits above the low eight are ignored.
                cells.push_back(static_cast<uint8_t>((byte >> bit) & 1));
            }
        }
    }
    // The intercom keeps both sizes in one byte each; a broker payload beyond that is shown no
    // larger, so that a wild size cannot make the reply grow without bound.
    const int32_t width = std::min(std::max(areaWidth, 0), kMaxShownSize);
    // The floor of 0 matters too: the width goes on as size_t, where -1 would ask for a huge row.
    const int32_t height = std::min(std::max(areaHeight, 0), kMaxShownSize);
    JsonStringBuilder area;
    for (int32_t r = 1; r <= height; ++r) {
        JsonStringBuilder row(true);
        row.AddIntItemsFrom(MotionAreaRowSlice(r, width, cells));
        area.AddObject(RowKey(r).c_str(), row);
    }
    JsonStringBuilder json;
    json.AddInt("minimal_size_of_object_daytime", minObjSizeDay)
        .AddInt("minimal_size_of_object_nighttime", minObjSizeNight)
        .AddInt("daytime_sensitivity", sensitivityDay)
        .AddInt("nighttime_sensitivity", sensitivityNight)
        .AddObject("motion_area", area);
    return json.Finish();
}

bool ApiMotionDetectionSettings::FromRestJson(const std::string& body, std::string& error) {
    RequestParams params;
    if (!params.Parse(body) || params.values.count("") != 0) {
        error = "parse error";
        return false;
    }
    if (!params.GetInt("minimal_size_of_object_daytime", minObjSizeDay) ||
        !params.GetInt("minimal_size_of_object_nighttime", minObjSizeNight) ||
        !params.GetInt("daytime_sensitivity", sensitivityDay) ||
        !params.GetInt("nighttime_sensitivity", sensitivityNight)) {
        // error is not set here, so the caller's preset text remains.
        return false;
    }
    if (static_cast<uint32_t>(sensitivityDay) > kMaxSensitivity ||
        static_cast<uint32_t>(sensitivityNight) > kMaxSensitivity ||
        static_cast<uint32_t>(minObjSizeDay) > kMaxObjectSize ||
        static_cast<uint32_t>(minObjSizeNight) > kMaxObjectSize) {
        error = "not valid data";
        return false;
    }
    if (!params.Has("motion_area")) {
        return true;
    }
    RequestParams area;
    const std::string& areaText = params.values["motion_area"];
    if (areaText.empty() || areaText[0] != '{' || !area.Parse(areaText)) {
        error = "error in 'motion_area'";
        return false;
    }
    std::vector<int32_t> row;
    int32_t width = 0;
    // The first row decides the layout: 21 cells call for 12 rows, 12 cells for 21. If it cannot
    // be read, width stays 0 and the loop below fails at row_1 with its own message.
    if (area.GetIntList("row_1", row)) {
        width = static_cast<int32_t>(row.size());
        if (width != kLongRow && width != kShortRow) {
            error = "error size of table";
            return false;
        }
    }
    const int32_t height = width == kLongRow ? kShortRow : kLongRow;
    std::vector<uint8_t> grid;
    for (int32_t r = 1; r <= height; ++r) {
        const std::string key = RowKey(r);
        if (!area.GetIntList(key, row)) {
            error = "parse error in '" + key + "' not expected object";
            return false;
        }
        if (!MotionAreaRowParser(static_cast<size_t>(width), row, grid)) {
            error = "error in '" + key + "' wrong symbol or elements count";
            return false;
        }
    }
    // Stored only after every row has passed, so a faulty area leaves the old one in place.
    areaWidth = width;
    areaHeight = height;
    areaBitmask.assign(kMaskBytes, 0);
    for (size_t k = 0; k < grid.size() && k < kMaskBytes * 8; ++k) {
        // With 21 cells a row, the first cell of row 2 is k = 21: byte 2, bit 5. The 252 cells end
        // at bit 3 of byte 31, whose upper four bits stay 0.
        areaBitmask[k / 8] |= grid[k] << (k % 8);
    }
    return true;
}
