/*
 * Registers the three JSON fields shared by requests and responses; a default-built model holds an
 * empty text, utility -1, which matches neither utility, and no stop.
 */
#include "intercom/network/NetworkUtilityResultModel.h"

NetworkUtilityResultModel::NetworkUtilityResultModel() : NetworkUtilityResultModel("", -1, false) {}

NetworkUtilityResultModel::NetworkUtilityResultModel(const char* text, int utilityValue,
                                                     bool stopped) {
    message = InsertValue("message", text, kMessageSize, false);
    utility = InsertValue("utility", utilityValue, false);
    isStoped = InsertValue("isStoped", stopped, false);
}

NetworkUtilityResultModel::~NetworkUtilityResultModel() = default;
