/*
 * Moves the audio section between its stored block and JSON fields, checks it and logs what
 * changed. The default constructor creates the fields with their defaults, and the block
 * constructor delegates to it, so a null block still gives a complete model. CloneTo does not
 * check ranges or the sample rate, so Validate has to pass before a model is stored. Validate
 * hands over to the free function ValidateAudioSettings, which reports through the caller's
 * FieldRead.
 */
#include "shared/settings/SystemAudioSettingsModel.h"

#include "common/text/TextFormat.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/ParametersModel.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "System audio";
constexpr int kParamLineSize = 1024;
constexpr unsigned int kMaxLevel = 15;

// The values match the range ValidateAudioSettings accepts, -1 to 2; a new mode needs an entry
// here and a wider range there.
const ValueName kEchoModes[] = {{-1, "Disabled"}, {0, "Auto"}, {1, "User"}, {2, "Strong"}};
const ValueName kVqeModes[] = {{0, "Common"}, {1, "Music"}, {2, "Noisy"}};
// 65500 is kept exactly as stored configurations carry it.
const int kSampleRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 65500};

template <class T, size_t N>
constexpr size_t Count(const T (&)[N]) {
    return N;
}

// Only an exact match counts: 44100 passes, while 48000 is refused because the list does not hold
// it.
bool KnownSampleRate(int rate) {
    for (int known : kSampleRates) {
        if (known == rate) {
            return true;
        }
    }
    return false;
}

}  // namespace

SystemAudioSettingsModel::SystemAudioSettingsModel() {
    volume = InsertValue("volume", 15, false);
    mic = InsertValue("mic", 4, false);
    VQEMode = InsertValue("VQEMode", 0, false);
    EchoMode = InsertValue("EchoMode", 0, false);
    AutoMicGain = InsertValue("AutoMicGain", true, false);
    EchoParamLine = InsertValue("EchoParamLine", "{}", kParamLineSize, false);
    SampleRate = InsertValue("SampleRate", 8000, false);
    anr = InsertValue("anr", true, false);
}

SystemAudioSettingsModel::SystemAudioSettingsModel(const SystemAudioBlock* block)
    : SystemAudioSettingsModel() {
    if (block == nullptr) {
        return;
    }
    volume->value = block->volume;
    mic->value = block->mic;
    VQEMode->value = block->VQEMode;
    EchoMode->value = block->EchoMode;
    // Any non-zero value reads as true and CloneTo writes true as 1, so a stored 2 comes back as
    // 1.
    AutoMicGain->value = block->AutoMicGain != 0;
    EchoParamLine->SetValue(BlockText(block->EchoParamLine, sizeof(block->EchoParamLine)).c_str());
    SampleRate->value = block->SampleRate;
    anr->value = block->anr != 0;
}

SystemAudioSettingsModel::~SystemAudioSettingsModel() = default;

bool SystemAudioSettingsModel::CloneTo(SystemAudioBlock* block, FieldRead& read) const {
    block->VQEMode = VQEMode->value;
    block->EchoMode = EchoMode->value;
    block->SampleRate = SampleRate->value;
    block->volume = volume->value;
    block->mic = mic->value;
    block->AutoMicGain = AutoMicGain->value ? 1 : 0;
    // This is the one step that can return false; by then the numbers and AutoMicGain are in the
    // block and anr is not.
    if (!StoreFieldText(read, EchoParamLine, block->EchoParamLine, sizeof(block->EchoParamLine))) {
        return false;
    }
    block->anr = anr->value ? 1 : 0;
    return true;
}

bool SystemAudioSettingsModel::Validate(FieldRead& read) const {
    return ValidateAudioSettings(*this, read);
}

bool ValidateAudioSettings(const SystemAudioSettingsModel& model, FieldRead& read) {
    // The echo mode comes first, so a wrong one returns before the parameter text is parsed.
    if (!FieldInRange(read, model.EchoMode, -1, 2)) {
        return false;
    }
    // Parsed whatever the echo mode: the driver always takes the whole set.
    ParametersModel parameters;
    // The || stops after a failed parse, so the parameters are range-checked only once they were
    // all read.
    if (!parameters.FromJsonString(model.EchoParamLine->value, -1, read) ||
        !parameters.Validate(read)) {
        Log("[E] ValidateAudioSettings. parse params line failed!");
        // The parameter that failed, if one did, is more use than the line's name.
        return FieldRule(read, false, model.EchoParamLine, "is not a valid parameter set");
    }
    // Levels and modes compared unsigned: a negative one is refused too.
    return FieldInRange(read, model.VQEMode, 0, 2) &&
           FieldInRange(read, model.volume, 0, kMaxLevel) &&
           FieldInRange(read, model.mic, 0, kMaxLevel) &&
           FieldRule(read, KnownSampleRate(model.SampleRate->value), model.SampleRate,
                     "is not a supported sample rate");
}

// Call it on the new model and pass the previous one: the helpers take the old value first, and
// swapped models would log the change backwards.
void SystemAudioSettingsModel::LogChanges(const SystemAudioSettingsModel& old) const {
    LogFlagChange(kTitle, "AutoMicGain", old.AutoMicGain->value, AutoMicGain->value);
    LogFlagChange(kTitle, "anr", old.anr->value, anr->value);
    LogNamedChange(kTitle, "EchoMode", kEchoModes, Count(kEchoModes), old.EchoMode->value,
                   EchoMode->value);
    LogNumberChange(kTitle, "mic", old.mic->value, mic->value);
    LogTextChange(kTitle, "EchoParamLine", old.EchoParamLine->value, EchoParamLine->value);
    LogNumberChange(kTitle, "SampleRate", old.SampleRate->value, SampleRate->value);
    LogNumberChange(kTitle, "volume", old.volume->value, volume->value);
    LogNamedChange(kTitle, "VQEMode", kVqeModes, Count(kVqeModes), old.VQEMode->value,
                   VQEMode->value);
}
