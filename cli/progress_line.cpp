#include "cli/progress_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillmere::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr std::size_t kNameWidth = 28;
constexpr double kSpeedAfterSeconds = 0.5;

// The whole run in frames, as far as the lengths are known.
struct Totals {
    int64_t done = 0;          // frames done, all files
    double seconds = 0.0;      // the audio they hold, in seconds
    bool ratesKnown = true;    // every file that has done frames has a sample rate
    int64_t unknownDone = 0;   // frames done of running files of unknown length
    bool lengthsKnown = true;  // every started file has a length
    double expected = 0.0;     // the run's estimated length in frames
};

Totals totalsOf(const std::vector<FileShown>& files) {
    Totals t;
    int64_t knownSum = 0;
    int known = 0, unstarted = 0;
    for (const auto& f : files) {
        t.done += f.done;
        if (f.sampleRate > 0) {
            t.seconds += static_cast<double>(f.done) / f.sampleRate;
        } else if (f.done > 0) {
            t.ratesKnown = false;
        }
        if (!f.started && !f.finished) {
            ++unstarted;
        } else if (f.total) {
            knownSum += std::max(*f.total, f.done);
            ++known;
        } else if (f.finished) {
            knownSum += f.done;  // it ended: its length is what it did
            ++known;
        } else {
            t.lengthsKnown = false;
            t.unknownDone += f.done;
        }
    }
    const double average = known > 0 ? static_cast<double>(knownSum) / known : 0.0;
    t.expected = static_cast<double>(knownSum) + unstarted * average;
    return t;
}

// "take3.wav", or "take3.wav +2" while two more files render beside it.
std::string runningNames(const std::vector<FileShown>& files) {
    std::string first;
    int others = 0;
    for (const auto& f : files) {
        if (!f.started || f.finished) continue;
        if (first.empty()) {
            first = f.name;
        } else {
            ++others;
        }
    }
    if (first.size() > kNameWidth) first = first.substr(0, kNameWidth - 3) + "...";
    return others > 0 ? first + " +" + std::to_string(others) : first;
}

std::string frameRate(double perSecond) {
    char text[32];
    if (perSecond >= 1e6) {
        std::snprintf(text, sizeof text, "%.1f M frames/s", perSecond / 1e6);
    } else if (perSecond >= 1e3) {
        std::snprintf(text, sizeof text, "%.1f k frames/s", perSecond / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.0f frames/s", perSecond);
    }
    return text;
}

// "48x real time"; below 10, with a tenth: "2.5x real time", "0.4x real time".
std::string realTimeFactor(double factor) {
    char text[32];
    std::snprintf(text, sizeof text, factor < 9.95 ? "%.1fx real time" : "%.0fx real time", factor);
    return text;
}

// "0:42", "12:05", "1:02:09".
std::string clockTime(double seconds) {
    const auto s = static_cast<long long>(std::ceil(std::max(0.0, seconds)));
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    }
    return text;
}

// A piece of the line, and how much it matters when the line must be cut to a terminal's
// width: the least needed goes first.
struct Piece {
    std::string text;
    int need;  // 1: the speed ... 5: how far the run is
};

std::string joined(const std::vector<Piece>& pieces) {
    std::string line;
    for (const auto& piece : pieces) {
        if (piece.text.empty()) continue;
        if (!line.empty()) line += "  ";
        line += piece.text;
    }
    return line;
}

// The frames done of a stream of unknown length say how far it is, as the share does.
constexpr int kNeedSpeed = 1, kNeedFiles = 2, kNeedTimeLeft = 3, kNeedName = 4, kNeedShare = 5,
              kNeedFrames = 5;

// The pieces as they fit in `columns` less one (a line reaching the last column wraps on
// some terminals): the bar gives way to its percentage alone, then the pieces least needed
// go, then the name is shortened; what still does not fit is cut.
std::string fitted(std::vector<Piece> pieces, const std::string& share, std::size_t columns) {
    const std::size_t room = columns - 1;
    const auto fits = [&] { return joined(pieces).size() <= room; };
    if (fits()) return joined(pieces);
    for (auto& piece : pieces) {
        if (piece.need == kNeedShare && !share.empty()) piece.text = share;
    }
    for (int need = kNeedSpeed; need <= kNeedTimeLeft && !fits(); ++need) {
        for (auto& piece : pieces) {
            if (piece.need == need) piece.text.clear();
        }
    }
    for (auto& piece : pieces) {
        if (piece.need != kNeedName || fits()) continue;
        const std::size_t over = joined(pieces).size() - room;
        piece.text = piece.text.size() > over + 3
                         ? piece.text.substr(0, piece.text.size() - over - 3) + "..."
                         : "";
    }
    std::string line = joined(pieces);
    if (line.size() > room) line.resize(room);
    return line;
}

}  // namespace

std::string progressLine(const std::vector<FileShown>& files, double elapsedSeconds,
                         std::size_t columns) {
    const Totals t = totalsOf(files);
    std::vector<Piece> pieces;
    std::string share;
    const bool measurable = t.lengthsKnown && t.expected > 0.0;
    if (measurable) {
        const double fraction = std::min(1.0, static_cast<double>(t.done) / t.expected);
        const int filled = static_cast<int>(fraction * kBarWidth);
        share = std::to_string(static_cast<int>(fraction * 100.0)) + "%";
        std::string bar = "[";
        bar.append(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kBarWidth - filled), ' ');
        bar += "] ";
        bar += share;
        pieces.push_back({bar, kNeedShare});
    }
    if (files.size() > 1) {
        const auto finished = std::count_if(files.begin(), files.end(),
                                            [](const FileShown& f) { return f.finished; });
        pieces.push_back(
            {std::to_string(finished) + "/" + std::to_string(files.size()) + " files", kNeedFiles});
    }
    pieces.push_back({runningNames(files), kNeedName});
    if (t.unknownDone > 0)
        pieces.push_back({std::to_string(t.unknownDone) + " frames", kNeedFrames});
    if (elapsedSeconds >= kSpeedAfterSeconds && t.done > 0) {
        const double speed = static_cast<double>(t.done) / elapsedSeconds;
        pieces.push_back(
            {t.ratesKnown ? realTimeFactor(t.seconds / elapsedSeconds) : frameRate(speed),
             kNeedSpeed});
        if (measurable) {
            pieces.push_back(
                {clockTime((t.expected - static_cast<double>(t.done)) / speed) + " left",
                 kNeedTimeLeft});
        }
    }
    return columns > 0 ? fitted(std::move(pieces), share, columns) : joined(pieces);
}

}  // namespace quillmere::cli
