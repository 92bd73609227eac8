/* The binary interface between a VST 2.4 host and an effect: the effect record that the host
 * drives, the host callback, and the opcode, flag and limit constants. Plain C layout, so that
 * hosts written in any language see the same bytes; the same on Linux and Windows, with 64-bit
 * pointers (x86-64, aarch64) and 32-bit ones (i686). Function pointers use the C calling
 * convention (cdecl on 32-bit Windows, the compiler's default there). */
#ifndef QUILLMERE_VST24_ABI_H
#define QUILLMERE_VST24_ABI_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h> /* static_assert */
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AEffect AEffect;

/* The host's callback, handed to the entry point. [any thread] */
typedef intptr_t (*audioMasterCallback)(AEffect* effect, int32_t opcode, int32_t index,
                                        intptr_t value, void* ptr, float opt);

/* The effect's opcode dispatcher. Thread per opcode: [main thread] for open, close, sample
 * rate, block size and suspend/resume; [any thread] for the text queries and chunks. */
typedef intptr_t (*AEffectDispatcherProc)(AEffect* effect, int32_t opcode, int32_t index,
                                          intptr_t value, void* ptr, float opt);
/* Accumulating block routine, deprecated. [audio thread] */
typedef void (*AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs,
                                   int32_t sampleFrames);
/* Replacing 64-bit block routine. [audio thread] */
typedef void (*AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                         int32_t sampleFrames);
/* Parameter write, automation included. [any thread] */
typedef void (*AEffectSetParameterProc)(AEffect* effect, int32_t index, float value);
/* Parameter read. [any thread] */
typedef float (*AEffectGetParameterProc)(AEffect* effect, int32_t index);

/* The record a host holds for one effect instance. */
struct AEffect {
    int32_t magic; /* kEffectMagic */
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags; /* effFlags... */
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initialDelay; /* latency in samples */
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object; /* the effect object behind the record */
    void* user;   /* free for the host */
    int32_t uniqueID;
    int32_t version;
    AEffectProcessProc processReplacing; /* 32-bit block routine */
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};

/* Every offset is part of the binary interface; a change of one breaks every host. The first
 * column holds with 64-bit pointers, the second with 32-bit ones. */
#if UINTPTR_MAX > 0xFFFFFFFFu
#define QUILLMERE_VST24_OFFSET(member, offset64, offset32) \
    static_assert(offsetof(AEffect, member) == (offset64), "AEffect layout: " #member)
#define QUILLMERE_VST24_SIZE(size64, size32) \
    static_assert(sizeof(AEffect) == (size64), "AEffect is " #size64 " bytes")
#else
#define QUILLMERE_VST24_OFFSET(member, offset64, offset32) \
    static_assert(offsetof(AEffect, member) == (offset32), "AEffect layout: " #member)
#define QUILLMERE_VST24_SIZE(size64, size32) \
    static_assert(sizeof(AEffect) == (size32), "AEffect is " #size32 " bytes")
#endif
static_assert(sizeof(void*) == sizeof(intptr_t), "pointers and intptr_t have one width");
QUILLMERE_VST24_OFFSET(magic, 0, 0);
QUILLMERE_VST24_OFFSET(dispatcher, 8, 4);
QUILLMERE_VST24_OFFSET(process, 16, 8);
QUILLMERE_VST24_OFFSET(setParameter, 24, 12);
QUILLMERE_VST24_OFFSET(getParameter, 32, 16);
QUILLMERE_VST24_OFFSET(numPrograms, 40, 20);
QUILLMERE_VST24_OFFSET(numParams, 44, 24);
QUILLMERE_VST24_OFFSET(numInputs, 48, 28);
QUILLMERE_VST24_OFFSET(numOutputs, 52, 32);
QUILLMERE_VST24_OFFSET(flags, 56, 36);
QUILLMERE_VST24_OFFSET(resvd1, 64, 40);
QUILLMERE_VST24_OFFSET(resvd2, 72, 44);
QUILLMERE_VST24_OFFSET(initialDelay, 80, 48);
QUILLMERE_VST24_OFFSET(realQualities, 84, 52);
QUILLMERE_VST24_OFFSET(offQualities, 88, 56);
QUILLMERE_VST24_OFFSET(ioRatio, 92, 60);
QUILLMERE_VST24_OFFSET(object, 96, 64);
QUILLMERE_VST24_OFFSET(user, 104, 68);
QUILLMERE_VST24_OFFSET(uniqueID, 112, 72);
QUILLMERE_VST24_OFFSET(version, 116, 76);
QUILLMERE_VST24_OFFSET(processReplacing, 120, 80);
QUILLMERE_VST24_OFFSET(processDoubleReplacing, 128, 84);
QUILLMERE_VST24_OFFSET(future, 136, 88);
QUILLMERE_VST24_SIZE(192, 144);
#undef QUILLMERE_VST24_OFFSET
#undef QUILLMERE_VST24_SIZE

/* 'VstP' */
enum { kEffectMagic = 0x56737450 };

/* The VST version an effect of this interface reports. */
enum { kVstVersion = 2400 };

/* Opcodes the host sends through AEffect::dispatcher. */
enum {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10, /* the rate in opt */
    effSetBlockSize = 11,  /* the maximum block size in value */
    effMainsChanged = 12,  /* value 0 suspends, 1 resumes */
    effEditFirst = 13,     /* 13 ... 21: the editor's opcodes */
    effEditIdle = 19,      /* the host's idle call, on its interface thread */
    effEditLast = 21,
    effGetChunk = 23, /* ptr is a void**; index nonzero: a single program */
    effSetChunk = 24, /* value is the byte size, ptr the data */
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29, /* index: the program; ptr: a name buffer */
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetProcessPrecision = 77
};

/* Opcodes the effect sends through the host callback. */
enum {
    audioMasterVersion = 1,
    audioMasterIOChanged = 13 /* the record's numInputs, numOutputs or initialDelay changed */
};

/* Bits of AEffect::flags. */
enum {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsCanDoubleReplacing = 1 << 12
};

/* Sizes of the text buffers a host hands over; each buffer holds one more byte for the
 * terminating NUL. */
enum {
    kVstMaxParamStrLen = 8,
    kVstMaxProgNameLen = 24,
    kVstMaxEffectNameLen = 32,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64
};

/* Answers to effGetPlugCategory. */
enum { kPlugCategUnknown = 0, kPlugCategEffect = 1 };

/* Answers to effCanDo. */
enum { kCanDoYes = 1, kCanDoUndecided = 0, kCanDoNo = -1 };

#ifdef __cplusplus
}
#endif

#endif /* QUILLMERE_VST24_ABI_H */
