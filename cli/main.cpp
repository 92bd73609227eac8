// quillmere: repairs clicks and crackle in audio files with the Quillmere engine.
#include <string>
#include <vector>

#include "audio/interrupts.hpp"
#include "cli/app.hpp"

int main(int argc, char** argv) {
    quillmere::audio::removeTemporariesOnInterrupt();
    return quillmere::cli::runQuillmere(std::vector<std::string>(argv + 1, argv + argc));
}
