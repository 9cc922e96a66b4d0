/*
 * Builds a JSON object with one integer member, which starts at 0.
 */
#include "storage/SoundMessageModel.h"

SoundMessageModel::SoundMessageModel() {
    msg = InsertValue("msg", 0, false);
}
