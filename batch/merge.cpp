/*
 * Gathers the completion records found under a set of folders into a sorted list of finished jobs,
 * with the rows of their reports. collectFinishedJobs walks the folders and parses each record
 * once, onePerJob reduces copies to one record a job, findMissingJobs compares the result with the
 * manifests the records name, and readReport loads and verifies each report. What goes wrong is
 * appended to the caller's problem list and the work continues, so the returned jobs are complete
 * only if nothing was added to that list.
 */
#include "batch/merge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "batch/manifest.hpp"

namespace quillmere::batch {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The folder walk takes a file for a record by this ending of its name alone.
constexpr std::string_view kRecordSuffix = ".quillmere.json";

bool readText(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// At most `limit` bytes from `fd`.
bool readDescriptor(int fd, std::string& text, int64_t limit) {
    // A record may claim a negative size: -5 gives readReport a limit of -4, which would turn into
    // a huge length in the cast below.
    if (limit < 0) return false;
    text.assign(static_cast<std::size_t>(limit), '\0');
    std::size_t got = 0;
    // read may return less than asked, so it is repeated until the buffer is full or the file
    // ends; an interrupted call is simply tried again.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Drops the zero bytes left over when the file ended before the limit.
    text.resize(got);
    return true;
}

// At most `limit` + 1 bytes, so that a file past the limit is seen to be.
bool readAtMost(const fs::path& path, std::size_t limit, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read sets the fail bit, which is expected here, so the length comes from gcount and
    // only the bad bit counts as a failure.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

// A final newline adds no empty line: "a\nb\n" gives two lines. Empty text gives none, which
// readReport relies on to notice an empty report.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// A record found under the folders, parsed.
struct FoundRecord {
    fs::path file;
    CompletionRecord record;
};

std::optional<FoundRecord> readFoundRecord(const fs::path& file,
                                           std::vector<std::string>& problems) {
    std::string text;
    if (!readAtMost(file, kMaxRecordBytes, text)) {
        problems.push_back(file.string() + ": cannot read");
        return std::nullopt;
    }
    // Whatever parseRecord throws as a std::exception becomes a problem for this one file, and the
    // walk goes on.
    try {
        return FoundRecord{file, parseRecord(text)};
    } catch (const std::exception& e) {
        problems.push_back(file.string() + ": not a valid completion record (" + e.what() + ")");
        return std::nullopt;
    }
}

// Whether `found` lies where its job wrote it: beside the output it describes.
bool inPlace(const FoundRecord& found) {
    std::error_code ec;
    // Both paths are made canonical, so links and ".." don't matter, and weakly_canonical also
    // accepts an output that no longer exists.
    return fs::weakly_canonical(found.file, ec) ==
           fs::weakly_canonical(recordPath(found.record.output), ec);
}

// Compares what was produced, not where the record lies. The third condition makes sure that both
// records have a report digest or neither does, so b's can be read once a's is known to exist.
bool sameJob(const CompletionRecord& a, const CompletionRecord& b) {
    return a.output == b.output && a.outputDigest.sha256 == b.outputDigest.sha256 &&
           a.reportDigest.has_value() == b.reportDigest.has_value() &&
           (!a.reportDigest || a.reportDigest->sha256 == b.reportDigest->sha256);
}

using JobKey = std::tuple<std::string, int, std::string>;  // manifest, line, output

// One record a manifest line: a copy of a record (in another folder, say) is the same
// job, taken once, from its own place beside the output when that is among them; two
// records that disagree about a line are a problem.
std::vector<FoundRecord> onePerJob(std::vector<FoundRecord> found,
                                   std::vector<std::string>& problems) {
    std::map<JobKey, std::vector<FoundRecord>> byJob;
    for (auto& f : found) {
        const CompletionRecord& r = f.record;
        // A job from a manifest is known by manifest and line, leaving the output out, so that two
        // records giving different outputs for one line meet under one key and are seen to
        // disagree. Without a manifest, the output path identifies the job.
        const JobKey key = r.manifest.empty() ? JobKey{"", 0, r.output}
                                              : JobKey{r.manifest, r.line, std::string()};
        byJob[key].push_back(std::move(f));
    }
    std::vector<FoundRecord> chosen;
    for (auto& [key, records] : byJob) {
        // Sorting by path makes the record chosen, and the files named in a message, independent
        // of the order in which the folders were walked.
        std::sort(records.begin(), records.end(),
                  [](const FoundRecord& a, const FoundRecord& b) { return a.file < b.file; });
        const CompletionRecord& first = records.front().record;
        // Comparing each record with the first is enough, because sameJob is plain equality:
        // records that match the first also match each other.
        const auto disagrees = std::find_if(records.begin(), records.end(), [&](const auto& r) {
            return !sameJob(r.record, first);
        });
        if (disagrees != records.end()) {
            problems.push_back(records.front().file.string() + " and " + disagrees->file.string() +
                               ": two completion records of one job that differ (" +
                               records.front().record.manifest + " line " +
                               std::to_string(records.front().record.line) + ")");
            continue;
        }
        const auto own = std::find_if(records.begin(), records.end(), inPlace);
        // With no record beside its output, the first by path stands in. The records agree on
        // output and digests, but readReport looks for the report next to the one chosen here.
        chosen.push_back(std::move(own != records.end() ? *own : records.front()));
    }
    return chosen;
}

// The report a record names, beside the record, checked against the record's digest.
std::optional<std::vector<std::string>> readReport(const FoundRecord& found,
                                                   const std::vector<std::string>& headers,
                                                   std::vector<std::string>& problems) {
    const fs::path report = found.file.parent_path() / *found.record.report;
    const std::string named = report.string();
    const std::string by = " named by " + found.file.string();
    // Never a link, a FIFO or a device: only the plain file the job wrote.
    const int fd = ::open(report.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // O_NONBLOCK keeps open from waiting for a writer on a FIFO, and O_NOFOLLOW makes it fail on a
    // link. The type is then taken from the open descriptor, so it belongs to the very file that
    // is read.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        problems.push_back(named + ": cannot read the report" + by +
                           (fd >= 0 ? " (not a regular file)" : ""));
        return std::nullopt;
    }
    // No more than the record says, and the file holds, plus a byte to see it is longer.
    const int64_t limit = std::min<int64_t>(found.record.reportDigest->size, st.st_size) + 1;
    std::string body;
    const bool read = readDescriptor(fd, body, limit);
    ::close(fd);
    if (!read) {
        problems.push_back(named + ": cannot read the report" + by);
        return std::nullopt;
    }
    const std::string mismatch =
        named + ": not the report its completion record describes (cut short or changed)";
    std::vector<std::string> rows = lines(body);
    // Tested before the digest, so a file of another kind is named as such rather than as a
    // changed report. It also ensures that a returned report has at least its header row.
    if (rows.empty() || std::find(headers.begin(), headers.end(), rows.front()) == headers.end()) {
        problems.push_back(named + ": not a region report (unexpected header)");
        return std::nullopt;
    }
    // The size is compared first, which spares hashing a body already known to be too short or too
    // long.
    if (static_cast<int64_t>(body.size()) != found.record.reportDigest->size ||
        sha256Hex(body) != found.record.reportDigest->sha256) {
        problems.push_back(mismatch);
        return std::nullopt;
    }
    return rows;
}

// The lines of each manifest the records name that no record was found for.
void findMissingJobs(const std::vector<FoundRecord>& records, std::vector<std::string>& problems) {
    // For each manifest, the lines that have a record. Records without a manifest have no list to
    // be compared with.
    std::map<std::string, std::set<int>> recorded;
    for (const auto& f : records) {
        if (!f.record.manifest.empty()) recorded[f.record.manifest].insert(f.record.line);
    }
    for (const auto& [manifest, lines] : recorded) {
        std::string text;
        std::vector<std::string> unused;
        if (!readText(manifest, text)) {
            problems.push_back(manifest +
                               ": cannot read the manifest, to see which of its jobs "
                               "have no record");
            continue;
        }
        // Uses the parser that loadManifest uses, so line numbers and resolved outputs come out
        // the same way. Its complaints go to a list that is dropped: a malformed line yields no
        // entry and so isn't reported as missing.
        const auto entries =
            parseManifest(text, fs::path(manifest).parent_path().string(), manifest, unused);
        for (const auto& entry : entries) {
            if (lines.count(entry.line)) continue;
            problems.push_back(manifest + ":" + std::to_string(entry.line) + ": " + entry.output +
                               ": no completion record in the folders given (not rendered yet, "
                               "or its folder is missing)");
        }
    }
}

}  // namespace

// Splits on commas outside quotes and removes the quoting: a,"b,""c""", gives the three fields a
// and b,"c" and an empty one. There is always at least one field, so an empty line gives a single
// empty field.
std::vector<std::string> splitCsvLine(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Has to come before the test for a closing quote, since a doubled quote inside a
            // quoted field stands for one literal quote; the second is skipped by the extra
            // increment.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<FinishedJob> collectFinishedJobs(const std::vector<std::string>& folders,
                                             const std::vector<std::string>& headers,
                                             std::vector<std::string>& problems) {
    std::vector<FoundRecord> found;
    // Canonical paths of the records already read, so that overlapping folders, or one folder
    // given twice, don't read a record again.
    std::set<fs::path> seen;
    for (const auto& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            problems.push_back(folder + ": no such directory");
            continue;
        }
        fs::recursive_directory_iterator it(folder, ec), end;
        // The error_code form of increment doesn't throw. An error while advancing ends the walk
        // of this folder and is reported after the loop; records found before it are kept.
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& file = it->path();
            if (!it->is_regular_file(ec) || !file.filename().string().ends_with(kRecordSuffix)) {
                continue;
            }
            if (seen.insert(fs::weakly_canonical(file, ec)).second) {
                if (auto record = readFoundRecord(file, problems)) found.push_back(*record);
            }
        }
        if (ec) problems.push_back(folder + ": " + ec.message());
    }
    // Copies are merged before the later steps, so a job copied to several folders has its report
    // read once and appears once in the result.
    const std::vector<FoundRecord> records = onePerJob(std::move(found), problems);
    findMissingJobs(records, problems);
    std::vector<FinishedJob> jobs;
    for (const auto& f : records) {
        FinishedJob job{f.file.string(), f.record, {}, {}};
        // A job without a report is still returned, with an empty header and no rows; one whose
        // report fails its checks is left out, and the problem list says why.
        if (f.record.report) {
            const auto rows = readReport(f, headers, problems);
            if (!rows) continue;
            job.header = rows->front();
            // Row 0 is the header, stored apart, so rows holds data lines only.
            job.rows.assign(rows->begin() + 1, rows->end());
        }
        jobs.push_back(std::move(job));
    }
    // The order follows the records and not the folder walk: by manifest, then line, then output.
    // Jobs without a manifest come first, as the empty string sorts before any path.
    std::sort(jobs.begin(), jobs.end(), [](const FinishedJob& a, const FinishedJob& b) {
        return std::tie(a.record.manifest, a.record.line, a.record.output) <
               std::tie(b.record.manifest, b.record.line, b.record.output);
    });
    return jobs;
}

}  // namespace quillmere::batch
