/*
 * Writes the bytes to a temporary file and renames it over the target, keeping the temporary
 * registered for as long as it may exist.
 */
#include "whole_file.hpp"

#include <filesystem>
#include <fstream>

#include "errors.hpp"
#include "temporaries.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

void writeWholeFile(const std::string& path, std::string_view bytes, const char* what) {
    const fs::path target(path);
    std::string hidden = ".";  // appended, not concatenated: avoids a GCC 12 false warning
    hidden += target.filename().string();
    hidden += ".part";
    // The same directory keeps the rename within one file system: out/a.json goes through
    // out/.a.json.part.
    const fs::path temp = target.parent_path() / hidden;
    rememberTemporary(temp.string());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so the test below covers a failed open, write or flush.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            forgetTemporary(temp.string());
            throw FileError(path + ": cannot write the " + what);
        }
    }
    std::error_code renameError;
    fs::rename(temp, target, renameError);
    if (renameError) {
        // A separate code, so that the removal does not overwrite the rename's error.
        std::error_code ec;
        fs::remove(temp, ec);
    }
    forgetTemporary(temp.string());
    if (renameError) {
        throw FileError(path + ": cannot write the " + what + ": " + renameError.message());
    }
}

}  // namespace quillmere::cli
