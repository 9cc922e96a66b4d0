// The cloud's custom display picture: the "set_custom_image" parameters, the "get_custom_image"
// result (the picture and the device UUID) and the empty parameters of the read.
#pragma once

#include "json/JsonObject.h"
#include "shared/settings/BitmapModel.h"

class CustomImageRequestModel : public BitmapModel {
public:
    CustomImageRequestModel() = default;
    ~CustomImageRequestModel() override = default;
};

class CustomImageResponseModel : public BitmapModel {
public:
    CustomImageResponseModel();
    ~CustomImageResponseModel() override = default;

    JsonStringField* uuid;
};

class EmptyParamsModel : public JsonObject {
public:
    EmptyParamsModel() = default;
    ~EmptyParamsModel() override = default;
};
