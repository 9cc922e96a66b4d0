/*
 * Adds the device UUID field to the picture model's fields.
 */
#include "intercom/cloud/CustomImageModels.h"

CustomImageResponseModel::CustomImageResponseModel() {
    uuid = InsertValue("uuid", "", 256, true);
}
