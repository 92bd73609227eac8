// libsndfile picks an Ogg stream's serial number from the clock, so the same render gives a
// different file on every run. This sets one fixed serial number in every page of a
// finished Ogg file (and each page's checksum to match): the same input and settings then
// give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace quillmere::audio {

// An Ogg page's checksum: CRC-32 (polynomial 0x04C11DB7, no reflection, starting at 0) over
// the whole page with its checksum field at 0.
uint32_t pageChecksum(const std::vector<unsigned char>& page);

inline constexpr uint32_t kOggSerial = 0x716C6D72;  // 'qlmr'

// Rewrites the pages of the Ogg file open for reading and writing at `fd`. Returns false
// when the file is not a sequence of Ogg pages of one stream (it is then left as it was up
// to the first page that is not).
bool fixOggSerial(int fd, uint32_t serial = kOggSerial);

}  // namespace quillmere::audio
