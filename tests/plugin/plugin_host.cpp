/*
 * Loads the plug-in library on first use, finds its entry point by name and drives instances
 * through the record that the entry returns. The library handle and the count of host calls are
 * shared by the whole process, while each instance holds its own record. Closing sends effClose
 * and clears the record pointer; the forwarding calls dereference that pointer unchecked, so they
 * must not follow it. Text buffers start out filled with a sentinel, which lets the checks tell
 * written bytes from untouched ones.
 */
#include "tests/plugin/plugin_host.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmere::testing {

namespace {

std::atomic<int> hostCalls{0};

// Loaded once and kept for the whole process, as a host keeps a plug-in it uses.
#ifdef _WIN32
HMODULE library() {
    static HMODULE handle = [] {
        HMODULE h = LoadLibraryA(QUILLMERE_PLUGIN_PATH);
        if (h == nullptr) {
            std::fprintf(stderr, "cannot load %s: error %lu\n", QUILLMERE_PLUGIN_PATH,
                         GetLastError());
            std::abort();
        }
        return h;
    }();
    return handle;
}
#else
void* library() {
    static void* handle = [] {
        // RTLD_NOW resolves the library's functions at once, so that a missing one fails here with
        // a message and not in the middle of a test.
        void* h = dlopen(QUILLMERE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", QUILLMERE_PLUGIN_PATH, dlerror());
            std::abort();
        }
        return h;
    }();
    return handle;
}
#endif

}  // namespace

void* pluginSymbol(const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(library(), name));
#else
    return dlsym(library(), name);
#endif
}

EntryPoint pluginEntry() {
    auto entry = reinterpret_cast<EntryPoint>(pluginSymbol("VSTPluginMain"));
    if (entry == nullptr) std::abort();
    return entry;
}

intptr_t versionHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    hostCalls.fetch_add(1);
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

int versionHostCalls() {
    return hostCalls.load();
}

// A null record is reported, but construction goes on, because a constructor cannot use the ASSERT
// macros, which return. The test then holds an instance whose effect() is null.
PluginInstance::PluginInstance(audioMasterCallback host) : record_(pluginEntry()(host)) {
    if (record_ == nullptr) ADD_FAILURE() << "VSTPluginMain returned null";
}

PluginInstance::~PluginInstance() {
    // An explicit close() has already cleared the record, so effClose is not sent twice.
    if (record_ != nullptr) close();
}

intptr_t PluginInstance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt) const {
    return record_->dispatcher(record_, opcode, index, value, ptr, opt);
}

void PluginInstance::setParameter(int32_t index, float value) const {
    record_->setParameter(record_, index, value);
}

float PluginInstance::getParameter(int32_t index) const {
    return record_->getParameter(record_, index);
}

std::array<float, 5> PluginInstance::parameters() const {
    std::array<float, 5> values{};
    for (int32_t i = 0; i < 5; ++i) values[i] = getParameter(i);
    return values;
}

std::array<unsigned char, 20> PluginInstance::chunk() const {
    std::array<unsigned char, 20> bytes{};
    void* data = nullptr;
    const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
    EXPECT_EQ(size, 20);
    EXPECT_NE(data, nullptr);
    // The bytes are copied only when size and pointer are right; after a failed expectation the
    // caller gets zeros.
    if (size == 20 && data != nullptr) std::memcpy(bytes.data(), data, bytes.size());
    return bytes;
}

intptr_t PluginInstance::close() {
    const intptr_t answer = dispatch(effClose);
    record_ = nullptr;
    return answer;
}

HostText::HostText() {
    bytes_.fill(kSentinel);
}

bool HostText::holds(std::string_view text, std::size_t limit, std::string* why) const {
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // With the text "ab" and limit 8, bytes 0 and 1 are the letters, 2 to 8 are NUL and 9 to
        // 95 are the sentinel.
        const unsigned char want = i < text.size() ? static_cast<unsigned char>(text[i])
                                   : i <= limit    ? 0
                                                   : kSentinel;
        if (bytes_[i] != want) {
            *why = "byte " + std::to_string(i) + " is " + std::to_string(bytes_[i]) +
                   ", expected " + std::to_string(want) + " in [" + printable() + "]";
            return false;
        }
    }
    return true;
}

bool HostText::untouched() const {
    for (unsigned char b : bytes_) {
        if (b != kSentinel) return false;
    }
    return true;
}

std::string HostText::printable() const {
    std::string out;
    for (unsigned char b : bytes_) {
        if (b == kSentinel) {
            out += '~';
        } else if (b == 0) {
            out += "\\0";
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

}  // namespace quillmere::testing
