/*
 * Lays out a preset's settings as one string in memory, a row for each parameter, and leaves the
 * printing to the caller.
 */
#include "cli/show_preset.hpp"

#include <cstdio>

#include "cli/plan.hpp"
#include "identity/quillmere_identity.hpp"
#include "vst24/host_text.hpp"
#include "vst24/vst24_abi.h"

namespace quillmere::cli {

std::string presetDescription(const std::string& path, const render::Preset& preset) {
    const ParameterSet& params = preset.params;
    std::string text = path + ":\n  parameter  host shows  value\n";
    for (int i = 0; i < kParamCount; ++i) {
        // The buffer a host hands over for the display text: the limit plus the NUL.
        char display[kVstMaxParamStrLen + 1] = {};
        vst24::float2string(params[i], display, kVstMaxParamStrLen);
        char line[96];
        // The widths line each row up under the heading. A longer field pushes its row out instead
        // of being cut; snprintf cuts only what goes past 95 characters, newline included.
        std::snprintf(line, sizeof line, "  %-9s  %-10s  %s\n",
                      std::string(identity::kParameterNames[i]).c_str(), display,
                      shortestText(params[i]).c_str());
        text += line;
    }
    text += "  as options: " + parameterOptions(params) + "\n";
    if (preset.method) text += "  method: " + methodOptions(*preset.method) + "\n";
    return text;
}

}  // namespace quillmere::cli
