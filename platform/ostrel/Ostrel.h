// The storage library: named records and plain files of the device.
#pragma once

#include "platform/ostrel/FileStorage.h"
#include "platform/ostrel/FileStorageRecords.h"
