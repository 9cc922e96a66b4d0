/*
 * The constructor turns its arguments into named JSON fields in one pass, handing each to
 * InsertValue and keeping the returned pointer in the member of the same name. Nothing is computed
 * or checked here, so the caller supplies values already in the form they are to be reported in.
 */
#include "intercom/board/DeviceInfoModel.h"

namespace {
constexpr int kTextSize = 256;
}

// Arguments are matched by position alone, and long runs share one type: the seven from ip to
// pppIp are all const char*, so two swapped there still compile and end up under the wrong keys.
DeviceInfoModel::DeviceInfoModel(
    const char* uuid, const char* serialNumber, const char* state, unsigned int time,
    unsigned int worktime, unsigned int cameraModel, const char* cameraSw, unsigned int cameraHw,
    unsigned int boardModel, unsigned int boardSw, unsigned int boardHw, const char* product,
    int totalMem, int freeMem, int cpuLoad, const char* ip, const char* netmask,
    const char* gateway, const char* mac, const char* dns1, const char* dns2, const char* pppIp,
    bool virginStatus, const char* periphBoardRev, unsigned int pppdUptime, const char* bcast,
    const char* freeStorage0, const char* freeStorage1, unsigned int gpioConfig) {
    // The parameter hides the member of the same name, so this-> is needed to reach the field;
    // without it the line would assign to the parameter.
    this->uuid = InsertValue("uuid", uuid, kTextSize, false);
    this->serialNumber = InsertValue("serial_number", serialNumber, kTextSize, false);
    this->state = InsertValue("state", state, kTextSize, false);
    this->time = InsertValue("time", time, false);
    this->worktime = InsertValue("worktime", worktime, false);
    this->cameraModel = InsertValue("camera_model", cameraModel, false);
    this->cameraSw = InsertValue("camera_sw", cameraSw, kTextSize, false);
    this->cameraHw = InsertValue("camera_hw", cameraHw, false);
    this->boardModel = InsertValue("board_model", boardModel, false);
    this->boardSw = InsertValue("board_sw", boardSw, false);
    this->boardHw = InsertValue("board_hw", boardHw, false);
    this->product = InsertValue("product", product, kTextSize, false);
    // The key is the literal text, not derived from the member: this one is written totalMem while
    // others, such as serial_number, use underscores. Renaming a member leaves the JSON alone;
    // editing the literal changes it.
    this->totalMem = InsertValue("totalMem", totalMem, false);
    this->freeMem = InsertValue("freeMem", freeMem, false);
    this->cpuLoad = InsertValue("cpuLoad", cpuLoad, false);
    this->ip = InsertValue("ip", ip, kTextSize, false);
    this->netmask = InsertValue("netmask", netmask, kTextSize, false);
    this->gateway = InsertValue("gateway", gateway, kTextSize, false);
    this->mac = InsertValue("mac", mac, kTextSize, false);
    this->dns1 = InsertValue("dns1", dns1, kTextSize, false);
    this->dns2 = InsertValue("dns2", dns2, kTextSize, false);
    this->pppIp = InsertValue("pppIp", pppIp, kTextSize, false);
    this->virginStatus = InsertValue("virgin_status", virginStatus, false);
    this->periphBoardRev = InsertValue("periph_board_rev", periphBoardRev, kTextSize, false);
    this->pppdUptime = InsertValue("pppd_uptime", pppdUptime, false);
    this->bcast = InsertValue("bcast", bcast, kTextSize, false);
    this->freeStorage0 = InsertValue("free_storage_0", freeStorage0, kTextSize, false);
    this->freeStorage1 = InsertValue("free_storage_1", freeStorage1, kTextSize, false);
    this->gpioConfig = InsertValue("gpio_config", gpioConfig, false);
}
