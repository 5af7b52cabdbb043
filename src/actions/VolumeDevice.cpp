/*
 * Holds one constant record for each volume, so the dial and key code can work on either through
 * the same function pointers and limits.
 */
#include "actions/VolumeDevice.h"

#include "discord/DiscordContext.h"
#include "discord/DiscordManager.h"

namespace {
// The manager instance is looked up at each call, not when the records are built.
void setInput(float volume) { DiscordManager::instance()->setInputVolume(volume); }
void setOutput(float volume) { DiscordManager::instance()->setOutputVolume(volume); }

const VolumeDevice kInput{DiscordContext::getInputVolume, setInput, 100, DiscordContext::isMute,
                          Images::AudioDeviceType::Microphone, Images::FaderHandleType::Microphone, "microphoneBig"};
const VolumeDevice kOutput{DiscordContext::getOutputVolume, setOutput, 200, DiscordContext::isDeaf,
                           Images::AudioDeviceType::Headphones, Images::FaderHandleType::Headphones, "headphonesBig"};
} // namespace

// The match is exact and case-sensitive, and the returned record lasts as long as the program, so
// callers must not free it.
const VolumeDevice* VolumeDevice::named(const std::string& name) {
    if (name == "input") return &kInput;
    if (name == "output") return &kOutput;
    return nullptr;
}
