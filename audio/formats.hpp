// The audio formats the renderer writes, and their names: a libsndfile container (the
// SF_FORMAT_TYPEMASK part) and a sample encoding (the SF_FORMAT_SUBMASK part).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::audio {

struct AudioFormat {
    int container = 0;
    int encoding = 0;
};

// Names as a user writes them: "wav", "aiff", "flac", "ogg"; "pcm16", "pcm24", "pcm32",
// "float", "double", "vorbis" (any letter case). Empty for an unknown name.
std::optional<int> containerFromName(std::string_view name);
std::optional<int> encodingFromName(std::string_view name);
// The known names as a list for a message: "wav, aiff, flac or ogg".
std::string containerNameList();
std::string encodingNameList();

// The container a file name's extension stands for, if it is one of ours.
std::optional<int> containerFromExtension(const std::string& path);
std::string containerName(int container);
std::string encodingName(int encoding);
// The usual file extension of a container, with the dot.
std::string containerExtension(int container);

// Bits of an integer PCM encoding, 0 for any other.
int pcmBits(int encoding);
// Bytes a sample of the encoding takes in a WAV or AIFF file; 0 for compressed encodings.
int bytesPerSample(int encoding);

// Every container that can be written, in the order of containerNameList().
std::vector<int> writableContainers();

}  // namespace quillmere::audio
