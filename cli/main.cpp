// quillmere: repairs clicks and crackle in audio files with the Quillmere engine.
#include <string>
#include <vector>

#include "app.hpp"
#include "temporaries.hpp"

int main(int argc, char** argv) {
    quillmere::cli::removeTemporariesOnInterrupt();
    return quillmere::cli::runQuillmere(std::vector<std::string>(argv + 1, argv + argc));
}
