// The voice-quality (VQE) parameter set that the system audio section keeps as JSON text.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"

class IntArray;

// Owns both integer arrays for its whole life; the two array fields are views of them and must not
// be used after it is gone.
class ParametersModel : public JsonObject {
public:
    ParametersModel();
    ~ParametersModel() override;

    bool Validate(FieldRead& read) const;

    // For callers that need just the yes or no: the details gathered in read are dropped on
    // return.
    bool Validate() const {
        FieldRead read;

        return Validate(read);
    }

    JsonIntField* s8CngMode;
    JsonIntField* s8NearAllPassEnergy;
    JsonIntField* s8NearCleanSupEnergy;
    JsonIntField* s16DTHnlSortQTh;
    JsonIntField* s16EchoBandLow;
    JsonIntField* s16EchoBandHigh;
    JsonIntField* s16EchoBandLow2;
    JsonIntField* s16EchoBandHigh2;
    JsonIntArrayField* s16ERLBand;
    JsonIntArrayField* s16ERL;
    JsonIntField* s16VioceProtectFreqL;
    JsonIntField* s16VioceProtectFreqL1;

private:
    IntArray* erlBand_;
    IntArray* erl_;
};
