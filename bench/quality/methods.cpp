/*
 * Feeds the damaged channels of a Material to either repair method and collects samples and
 * repaired regions in one Output. runPluginMethod lets the renderer pull from a MemorySource and
 * write to a MemorySink, while runInterpolation pushes blocks into a Repairer itself and drains it
 * after each. Both store regions as half-open ranges with channels counted from 0, so the results
 * can be compared directly.
 */
#include "bench/quality/methods.hpp"

#include <algorithm>
#include <optional>

#include "render/render.hpp"

namespace quillmere::quality {

namespace {

constexpr int kBlock = 512;

class MemorySource : public audio::FrameSource {
  public:
    explicit MemorySource(const Material& m) : m_(m) {}
    int channels() const override { return 2; }
    int sampleRate() const override { return m_.sampleRate; }
    std::optional<int64_t> length() const override { return m_.frames(); }
    int64_t read(double* out, int64_t frames) override { return take(out, frames); }
    int64_t read(float* out, int64_t frames) override { return take(out, frames); }

  private:
    template <typename Sample>
    int64_t take(Sample* out, int64_t frames) {
        // Near the end fewer frames are returned, then 0: of 1000 frames, reads of 512 give 512,
        // 488 and 0.
        const int64_t n = std::min(frames, m_.frames() - pos_);
        for (int64_t i = 0; i < n; ++i) {
            out[2 * i] = static_cast<Sample>(m_.damaged[0][pos_ + i]);
            out[2 * i + 1] = static_cast<Sample>(m_.damaged[1][pos_ + i]);
        }
        pos_ += n;
        return n;
    }
    // Held by reference, so the material must outlive the source.
    const Material& m_;
    int64_t pos_ = 0;
};

class MemorySink : public audio::FrameSink {
  public:
    explicit MemorySink(Output& out) : out_(out) {}
    audio::ClipRule clipRule() const override { return {}; }
    void write(const double* in, int64_t frames) override { put(in, frames); }
    void write(const float* in, int64_t frames) override { put(in, frames); }

  private:
    template <typename Sample>
    void put(const Sample* in, int64_t frames) {
        for (int64_t i = 0; i < frames; ++i) {
            // Appends, so blocks of any size work as long as they arrive in order and the output
            // starts empty.
            out_.samples[0].push_back(in[2 * i]);
            out_.samples[1].push_back(in[2 * i + 1]);
        }
    }
    Output& out_;
};

class CollectRuns : public interpolation::RunListener {
  public:
    explicit CollectRuns(Output& out) : out_(out) {}
    void run(const interpolation::RunReport& r) override {
        // A run at 100 of length 5 becomes [100, 105).
        out_.regions.push_back({r.channel, r.start, r.start + r.length});
    }

  private:
    Output& out_;
};

}  // namespace

Output runPluginMethod(const Material& material) {
    Output out;
    MemorySource source(material);
    MemorySink sink(out);
    const render::RegionSink collect = [&](const render::Region& r) {
        // The renderer counts channels from 1, the Output from 0.
        out.regions.push_back({r.channel - 1, r.start, r.end});
    };
    render::render(source, sink, render::RenderSettings{}, &collect, {});
    return out;
}

Output runInterpolation(const Material& material, const interpolation::Settings& settings) {
    Output out;
    CollectRuns collect(out);
    interpolation::Repairer repairer(settings, material.sampleRate, 2, kBlock);
    repairer.setListener(&collect);
    // The drain writes through raw pointers, so the space must exist beforehand. It holds exactly
    // the input's length, and the repairer must not return more than that in total.
    for (auto& s : out.samples) s.resize(material.frames());
    int64_t written = 0;
    auto drain = [&] {
        for (;;) {
            double* o[2] = {out.samples[0].data() + written, out.samples[1].data() + written};
            // Repeated until nothing comes, since one push need not release exactly one block.
            const int n = repairer.pull(o, kBlock);
            if (n == 0) break;
            written += n;
        }
    };
    for (int64_t at = 0; at < material.frames(); at += kBlock) {
        const double* in[2] = {material.damaged[0].data() + at, material.damaged[1].data() + at};
        // The last block may be short: 1000 frames go in as 512 and 488.
        repairer.push(in, static_cast<int>(std::min<int64_t>(kBlock, material.frames() - at)));
        drain();
    }
    repairer.finish();
    // Collects what is released only once the input has ended. Without it those frames would stay
    // at the zeros from resize.
    drain();
    return out;
}

}  // namespace quillmere::quality
