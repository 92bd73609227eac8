// The library's exported entry. A host calls VSTPluginMain (older hosts look for main) with
// its callback and receives the record of one new Quillmere Interpolate, or null.
#include "plugin_interpolate/quillmere_interpolate.hpp"

extern "C" {

// [main thread]
__attribute__((visibility("default"))) AEffect* VSTPluginMain(
    audioMasterCallback audioMaster) noexcept {
    if (audioMaster == nullptr) return nullptr;
    if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    vst24::AudioEffect* effect = quillmere::interpolate::createEffectInstance(audioMaster);
    return effect == nullptr ? nullptr : effect->getAeffect();
}

#ifndef _WIN32
// The same entry under the name main. C++ reserves that name for the program's int main, so
// the symbol is given by an assembler label and bound to VSTPluginMain as an alias. (On
// Windows exports.def gives the second name.)
__attribute__((visibility("default"), alias("VSTPluginMain"))) AEffect*
quillmereInterpolateMainEntry(audioMasterCallback audioMaster) noexcept __asm__("main");
#endif

}  // extern "C"
