/* The functions and records of an MPEG-1/2 engine library, as the encoder
 * front binds and calls them. An engine exports every name of
 * QDN_ENGINE_FUNCTIONS with C linkage; a missing name leaves its slot null.
 *
 * Engine records are word arrays whose layout both sides share: the front
 * writes words by number, the engine reads them. Pointers inside records
 * take their natural size. */
#ifndef ZARVEL_API_ENGINE_INTERFACE_H
#define ZARVEL_API_ENGINE_INTERFACE_H

#include <stdint.h>

#include "zarvel/zarvel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a function an engine library exports (engines build with hidden visibility). */
#define QDN_ENGINE_EXPORT __attribute__((visibility("default")))

/* The front only stores this pointer and hands it back to the matching delete call, so nothing
   outside the engine looks behind it. A create call through a null slot also answers null, so one
   null test covers both a failed create and a missing export. */
typedef void* QdnHandle; /* engine video, audio or multiplex context; null on failure */

/* ---- EngineVideoParams: 46 words ---------------------------------------- */
typedef struct EngineVideoParams {
    /* Words 0, 10, 28, 40 to 43 and 45 have no name in EngineVideoWord, yet they are part of the
       layout and must stay in the array. All the members are 32-bit, so there is no padding and
       word n lies at byte 4 * n; EV_BIT_RATE, for example, is at byte 36. */
    int32_t w[46];
} EngineVideoParams;

/* These are indices into EngineVideoParams::w, not values to store. Both sides of the library
   boundary rely on the same positions, so each number is written out; inserting or renumbering an
   entry would make the front write one setting into the place of another. */
enum EngineVideoWord {
    EV_WIDTH = 1,
    EV_HEIGHT = 2,
    EV_FRAME_COUNT = 3,
    /* In the EV_ZERO_n and EV_VALUE_n names, n is the index of the word and says nothing about its
       content. Word 4 holds 0, and word 31 holds 1, not 31. */
    EV_ZERO_4 = 4,
    EV_FRAMES_IN_GROUP = 5,
    EV_FRAMES_IN_SUBGROUP = 6,
    /* Note the direction: 1 selects the older standard and 0 the newer, so a record cleared to
       zero asks for MPEG-2. EV_MPEG1_SYSTEM is a separate word with its own condition, and neither
       can be derived from the other here. */
    EV_CODING = 7,                /* 1 MPEG-1, 0 MPEG-2 */
    EV_FRAME_RATE_CODE = 8,
    EV_BIT_RATE = 9,
    EV_COLOUR_PRIMARIES = 11,     /* colour description, words 11..13 */
    EV_COLOUR_TRANSFER = 12,
    EV_COLOUR_MATRIX = 13,
    EV_IMX_MARKER = 14,           /* 2 for IMX */
    EV_SEARCH_PX = 15,
    EV_SEARCH_PY = 16,
    EV_SEARCH_BX = 17,
    EV_SEARCH_BY = 18,
    EV_ZERO_19 = 19,
    EV_ZERO_20 = 20,
    EV_ZERO_21 = 21,
    EV_ZERO_22 = 22,
    EV_ME_PERFORMANCE = 23,
    EV_MPEG1_SYSTEM = 24,         /* 1 for mpeg_type 2 or 5 */
    EV_PROFILE = 25,
    EV_LEVEL = 26,
    EV_PIXEL_ASPECT_RATIO = 27,
    EV_VIDEO_FORMAT = 29,
    /* The one EV_VALUE word whose content equals its index: word 30 holds 30. */
    EV_VALUE_30 = 30,             /* 30 */
    EV_VALUE_31 = 31,             /* 1 */
    /* This word and EV_YV12_INPUT describe the input together. YV12 is itself a planar form, so it
       sets word 33 in addition to this one, while 24-bit RGB read by the engine needs 0 here. */
    EV_PLANAR_INPUT = 32,         /* 1; 0 when the engine reads 24-bit RGB itself */
    EV_YV12_INPUT = 33,           /* 1 for YV12 input */
    EV_VALUE_34 = 34,             /* 1 */
    /* Derived from the subgroup length, so it has to be rewritten whenever that length changes.
       With frames_in_subgroup 3 the word holds 5; with 1 it holds 3. */
    EV_SUBGROUP_PLUS_2 = 35,      /* frames_in_subgroup + 2 */
    EV_ZERO_36 = 36,
    EV_VALUE_37 = 37,             /* 1,048,576 */
    EV_VALUE_38 = 38,             /* 1 */
    EV_INVERSE_TELECINE = 39,     /* extended open only */
    EV_VALUE_44 = 44,             /* 1 */
    /* Size of the array, not a word: the last valid index is 45. It has to agree with the bound of
       EngineVideoParams::w and with the size assertion at the end of the header. */
    EV_WORD_COUNT = 46
};

/* ---- EngineBitrateParams: 20 words (80 bytes) --------------------------- */
typedef struct EngineBitrateParams {
    /* Fills bytes 0..3 so that, with bit_rate_mode, the first double starts at byte 8. Spelling
       out such filler words keeps the offsets the same whether the platform aligns a double to 4
       or to 8 bytes. */
    int32_t w0;
    int32_t bit_rate_mode;            /* word 1 */
    double vbr_maximum_bit_rate;      /* bytes 8..15 */
    int32_t vbr_mode;                 /* word 4 */
    /* Takes bytes 20..23, between vbr_mode and the double at byte 24. Word numbers count 4-byte
       units, so each double uses two of them: vbr_average_bit_rate is words 6 and 7, and the next
       field is word 8. */
    int32_t w5;
    double vbr_average_bit_rate;      /* bytes 24..31 */
    int32_t vbr_quant_scale;          /* word 8 */
    /* Filler again: vbr_quant_scale ends at byte 35, and this word brings the next double to byte
       40. */
    int32_t w9;
    double vbr_maximum_average;       /* bytes 40..47 */
    double vbr_minimum_average;       /* bytes 48..55 */
    /* Follows the doubles in words 10..13, at byte 56. It and w15 get their stated values in an
       extended open only. */
    int32_t w14;                      /* 1 (extended open) */
    int32_t w15;                      /* 0 (extended open) */
    /* Words 16 to 19, bytes 64..79. They carry no named setting but complete the 80 bytes that the
       engine expects behind the pointer. */
    int32_t w16_19[4];
} EngineBitrateParams;

/* ---- EngineInterlaceParams: 7 words -------------------------------------- */
typedef struct EngineInterlaceParams {
    int32_t w0;
    /* This word and the next are both derived from frameMode and must be set together: frameMode 0
       gives 0 and 0, frameMode 1 gives a set flag and 7, and frameMode 2 gives a set flag and 5. */
    int32_t interlaced;               /* word 1: frameMode nonzero */
    int32_t interlace_mode;           /* word 2: 7 frameMode 1, 5 other nonzero, 0 */
    int32_t w3_6[4];
} EngineInterlaceParams;

/* ---- EngineParamsRequest: 41 words, words 4..6 pointers ------------------ */
typedef struct EngineParamsRequest {
    /* Four words that come ahead of the pointers. Their 16 bytes also leave word 4 on an 8-byte
       boundary, so no padding appears before the pointers on a 64-bit build. */
    int32_t tag[4];                   /* 1, 2, 21, 7 */
    /* The request refers to the three records and does not contain them, so they must stay alive
       while the engine works on the request. From here on, a word number times 4 is no longer the
       byte offset on 64-bit builds: video_flags, word 8, lies at byte 44 there and at byte 32 with
       4-byte pointers. Use the field names rather than computed offsets. */
    EngineVideoParams* video;         /* word 4 */
    EngineBitrateParams* bitrate;     /* word 5 */
    EngineInterlaceParams* interlace; /* word 6 */
    int32_t w7;
    /* A combination of the QDN_FLAG_ bits below, joined with OR. QDN_FLAG_ME_MODE_1 with
       QDN_FLAG_NONLINEAR_QUANT, for example, gives 0x420. */
    int32_t video_flags;              /* word 8 */
    int32_t w9;
    int32_t w10;
    int32_t filter_mode;              /* word 11 */
    int32_t filter_scale;             /* word 12 */
    int32_t w13;
    int32_t flags_sequence_display_ext; /* word 14 */
    int32_t display_horizontal_size;  /* word 15 */
    int32_t display_vertical_size;    /* word 16 */
    /* The listed numbers are codes rather than a range, so 2 to 15 are not among the values given
       here. */
    int32_t application_type;         /* word 17: 16, 1, 17, 18 or 0 */
    int32_t w18;                      /* 0 */
    int32_t simple_bitrate_parameters;  /* word 19 */
    int32_t source_video_property_hint; /* word 20 */
    int32_t engine_hint;              /* word 21: QdnParamsEx engine_hint */
    /* Words 22 to 40, which makes 19. Together with the 4 tag words and the 15 words from w7 to
       engine_hint they give the 38 plain words of the size assertion. */
    int32_t w22_40[19];
} EngineParamsRequest;

/* Request word 8 bits the front sets. */
enum {
    /* Each constant is a single bit of request word 8, so they can be set independently of one
       another. */
    QDN_FLAG_ME_MODE_1 = 0x20,
    QDN_FLAG_ME_MODE_OTHER = 0x40,
    QDN_FLAG_NONLINEAR_QUANT = 0x400,
    /* The number in this name and the next is not a position in this word: 0x800 is bit 11 and
       0x1000 is bit 12. Bit 5 of this word is 0x20, which is QDN_FLAG_ME_MODE_1. */
    QDN_FLAG_CALLER_BIT5 = 0x800,
    QDN_FLAG_CALLER_BIT6 = 0x1000
};

/* ---- EngineAudioParams: 5 words ------------------------------------------ */
typedef struct EngineAudioParams {
    /* The mode already implies the channel count, so it has to agree with the channels field: 0
       goes with 1 channel, and 1, 2 or 3 with 2 channels. */
    int32_t mode;                     /* 0 mono; 1..3 two channels */
    int32_t bitrate_index;
    int32_t bits_per_sample;
    int32_t channels;
    int32_t samples_per_second;
} EngineAudioParams;

/* ---- Callback forms --------------------------------------------------------- */

/* Fills the engine's picture buffer from the application's frame, before the
 * engine encodes it: Y at 0 (stride w16), Cb and Cr after it (stride w16/2). */
typedef int32_t (*QdnInputFrameFn)(const uint8_t* frame, uint8_t* picture, void* user);
/* Coded bytes out of the engine (bytes) or a multiplexer entry point (0 accepted). */
typedef int32_t (*QdnOutputFn)(const uint8_t* data, int32_t bytes, void* user);
/* Multiplexed output; the size is in bits. */
typedef int32_t (*QdnMultiplexOutputFn)(const uint8_t* data, int64_t bits, void* user);

/* qdn_EncodeVideoFrame info: a ZvBitmapInfoHeader* (24-bit bottom-up BGR read
 * by the engine), or one of these for a picture from the input callback. */
#define QDN_PICTURE_420 ((const void*)(intptr_t)-2)
/* Like QDN_PICTURE_420, a marker value that is compared and never dereferenced. The step through
   intptr_t widens the negative number to the full pointer width, so -3 is the same marker on
   32-bit and 64-bit builds. */
#define QDN_PICTURE_422 ((const void*)(intptr_t)-3)

/* ---- The 92 engine functions: X(result, name, parameters) ------------------- */
#define QDN_ENGINE_CALLED_FUNCTIONS(X)                                                  \
    X(QdnHandle, qdn_CreateVideoContext, (void))                                         \
    X(QdnHandle, qdn_CreateAudioContext, (void))                                         \
    X(int32_t, qdn_DeleteVideoContext, (QdnHandle context))                              \
    X(int32_t, qdn_DeleteAudioContext, (QdnHandle context))                              \
    X(int32_t, qdn_GetVideoParameters, (EngineVideoParams * params))                     \
    X(int32_t, qdn_SetVideoParameters, (EngineVideoParams * params))                     \
    X(int32_t, qdn_GetVideoParametersEx, (EngineParamsRequest * request))                \
    X(int32_t, qdn_SetVideoParametersEx, (EngineParamsRequest * request))                \
    X(int32_t, qdn_GetBitrateControlParam, (EngineBitrateParams * params))               \
    X(int32_t, qdn_SetBitrateControlParam, (EngineBitrateParams * params))               \
    X(int32_t, qdn_GetInterlacedFormatParam, (EngineInterlaceParams * params))           \
    X(int32_t, qdn_SetInterlacedFormatParam, (EngineInterlaceParams * params))           \
    X(int32_t, qdn_SetParametersConstrainsMode, (int32_t mode))                          \
    X(int32_t, qdn_GetParametersConstrainsMode, (void))                                  \
    X(int32_t, qdn_SetClosedGOPmode, (int32_t count))                                    \
    X(int32_t, qdn_SetSequenceHeaderMode, (int32_t mode))                                \
    X(int32_t, qdn_SetInputFrameCB, (QdnInputFrameFn fn, void* user))                    \
    X(int32_t, qdn_SetVideoOutputCB, (QdnOutputFn fn, void* user))                       \
    X(int32_t, qdn_SetAudioOutputCB, (QdnOutputFn fn, void* user))                       \
    X(int32_t, qdn_SetVideoErrorCB, (ZvErrorCallback fn, void* user))                    \
    X(int32_t, qdn_SetAudioErrorCB, (ZvErrorCallback fn, void* user))                    \
    X(int32_t, qdn_SetSceneChangedCallback, (ZvSceneChangedCallback fn, void* user))     \
    X(int32_t, qdn_BeginVideoEncode, (void))                                             \
    X(int32_t, qdn_EncodeVideoFrame, (const void* frame, const void* info, int32_t zero)) \
    X(int32_t, qdn_DropVideoFrames, (int32_t count))                                     \
    X(int32_t, qdn_CompleteVideoSequence, (int32_t how))                                 \
    X(int32_t, qdn_EndVideoEncode, (void))                                               \
    X(int32_t, qdn_SetVideoEncodePerformance, (int32_t speed))                           \
    X(int32_t, qdn_SetCurrentQuantizationScale, (int32_t scale))                         \
    X(int32_t, qdn_SetCurrentAverageBitrate, (double bitRate))                           \
    X(int32_t, qdn_GetVBVBufferStatus, (void* out))                                      \
    X(int32_t, qdn_GetDLLversionNumberEx, (void* out))                                   \
    X(int32_t, qdn_videoInsertIpicture, (int32_t flags))                                 \
    X(int32_t, qdn_SetAudioParameters, (EngineAudioParams * params))                     \
    X(int32_t, qdn_BeginAudioEncode, (void))                                             \
    X(int32_t, qdn_GetSizeOfAudioInputBlock, (void))                                     \
    X(int32_t, qdn_EncodeAudioFrame, (const void* data, int32_t bytes, int32_t zero))    \
    X(int32_t, qdn_EndAudioEncode, (void))                                               \
    X(QdnHandle, qdn_CreateMultiplexContext, (void))                                     \
    X(int32_t, qdn_SetCurrentMultiplexContext, (QdnHandle context))                      \
    X(int32_t, qdn_BeginMultiplex, (void))                                               \
    X(int32_t, qdn_AddMultiplexOutputCB, (QdnMultiplexOutputFn fn, void* user))          \
    X(int32_t, qdn_SetMultiplexParameter, (int32_t id, int32_t value))                   \
    X(QdnOutputFn, qdn_GetVideoMultiplexFn, (void))                                      \
    X(QdnOutputFn, qdn_GetAudioMultiplexFn, (void))                                      \
    X(int32_t, qdn_EndMultiplex, (void))                                                 \
    X(int32_t, qdn_DeleteMultiplexContext, (QdnHandle context))                          \
    X(int32_t, qdn_ValidateVideoParams, (ValidationReport * report))                     \
    X(int32_t, qdn_ValidateAudioParams, (ValidationReport * report))

/* Bound for completeness; the front never calls them. */
#define QDN_ENGINE_UNCALLED_FUNCTIONS(X)                                                 \
    X(int32_t, qdn_GetDLLversionNumber, (void))                                          \
    X(QdnHandle, qdn_GetCurrentVideoContext, (void))                                     \
    X(int32_t, qdn_SetCurrentVideoContext, (QdnHandle context))                          \
    X(int32_t, qdn_SetFrameEncodedNotifyCB, (void* fn, void* user))                      \
    X(int32_t, qdn_SetBufferReleasedNotifyCB, (void* fn, void* user))                    \
    X(int32_t, qdn_SetOutputBitBuffer, (void* buffer, int32_t bytes))                    \
    X(int32_t, qdn_GetNumberOfDropedFrames, (void))                                      \
    X(int32_t, qdn_GetVideoBitCount, (void* out))                                        \
    X(int32_t, qdn_LoadParametersFromFile, (const char* path))                           \
    X(int32_t, qdn_SaveParametersToFile, (const char* path))                             \
    X(int32_t, qdn_GetInputVideoFileName, (char* out, int32_t size))                     \
    X(int32_t, qdn_GetOutputVideoFileName, (char* out, int32_t size))                    \
    X(int32_t, qdn_SetInputVideoFileName, (const char* path))                            \
    X(int32_t, qdn_SetOutputVideoFileName, (const char* path))                           \
    X(int32_t, qdn_GetInputPicture, (void* out))                                         \
    X(int32_t, qdn_GetOutputPicture, (void* out))                                        \
    X(int32_t, qdn_GetPictureQuality, (void* out))                                       \
    X(int32_t, qdn_GetMultithreadParams, (void* out))                                    \
    X(int32_t, qdn_SetMultithreadParams, (void* params))                                 \
    X(int32_t, qdn_SetMaxEncodedFramesOneTime, (int32_t count))                          \
    X(int32_t, qdn_GetInputVideoBufferStatus, (void* out))                               \
    X(QdnHandle, qdn_GetCurrentAudioContext, (void))                                     \
    X(int32_t, qdn_SetCurrentAudioContext, (QdnHandle context))                          \
    X(int32_t, qdn_CalculateAudioBitRate, (EngineAudioParams * params))                  \
    X(int32_t, qdn_GetAudioParameters, (EngineAudioParams * params))                     \
    X(int32_t, qdn_GetInputAudioFileName, (char* out, int32_t size))                     \
    X(int32_t, qdn_GetOutputAudioFileName, (char* out, int32_t size))                    \
    X(int32_t, qdn_SetInputAudioFileName, (const char* path))                            \
    X(int32_t, qdn_SetOutputAudioFileName, (const char* path))                           \
    X(int32_t, qdn_GetAudioBitCount, (void* out))                                        \
    X(QdnHandle, qdn_GetCurrentMultiplexContext, (void))                                 \
    X(int32_t, qdn_RemoveMultiplexOutputCB, (QdnMultiplexOutputFn fn, void* user))       \
    X(int32_t, qdn_GetMultiplexParameter, (int32_t id, int32_t * value))                 \
    X(int32_t, qdn_SetMultiplexPrivateStreamAUParameters, (void* params))                \
    X(int32_t, qdn_MultiplexFiles, (void* params))                                       \
    X(int32_t, qdn_SetMultiplexErrorCB, (ZvErrorCallback fn, void* user))                \
    X(int32_t, qdn_GetProjectDescriptionString, (char* out, int32_t size))               \
    X(int32_t, qdn_SetProjectDescriptionString, (const char* text))                      \
    X(int32_t, qdn_SetWarningCB, (ZvErrorCallback fn, void* user))                       \
    X(int32_t, qdn_SetSkipFramesMode, (int32_t mode))                                    \
    X(int32_t, qdn_SetVBVStatFileName, (const char* path))                               \
    X(int32_t, qdn_SetVideoPropertHints, (void* hints))                                  \
    X(int32_t, qdn_ValidateMultiplexParams, (ValidationReport * report))

/* The master list. It generates the function types below, the slots of EngineFunctions, the export
   lookups in BindFunctions and the eng:: wrappers, so one new entry in either half supplies all
   four. The name is also turned into the string looked up in the library, so the odd spellings,
   such as qdn_GetNumberOfDropedFrames, have to stay as the engines export them. */
#define QDN_ENGINE_FUNCTIONS(X) QDN_ENGINE_CALLED_FUNCTIONS(X) QDN_ENGINE_UNCALLED_FUNCTIONS(X)

/* One function type per engine function: qdn_Name_fn. */
#define QDN_DECLARE_FUNCTION_TYPE(result, name, params) typedef result(*name##_fn) params;
/* An entry such as X(int32_t, qdn_DropVideoFrames, (int32_t count)) becomes a pointer type named
   qdn_DropVideoFrames_fn, taking an int32_t and returning one. The parameter list is passed in its
   own parentheses, so its commas do not split the macro arguments. The expansion stands inside
   extern "C", which gives the types C language linkage. */
QDN_ENGINE_FUNCTIONS(QDN_DECLARE_FUNCTION_TYPE)
#undef QDN_DECLARE_FUNCTION_TYPE

/* An engine may declare its exports with:
 *   #define QDN_DECLARE_EXPORT(r, n, p) QDN_ENGINE_EXPORT r n p;
 *   QDN_ENGINE_FUNCTIONS(QDN_DECLARE_EXPORT)
 */

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* The assertions stop the build when a record changes size, which would otherwise show only as
   wrong settings inside an engine. They sit in a C++ block because static_assert is not a plain
   keyword in older C. */
static_assert(sizeof(EngineVideoParams) == 46 * 4, "EngineVideoParams is 46 words");
/* Also catches padding: the filler words and the doubles add up to exactly 80 bytes. */
static_assert(sizeof(EngineBitrateParams) == 20 * 4, "EngineBitrateParams is 20 words");
static_assert(sizeof(EngineInterlaceParams) == 7 * 4, "EngineInterlaceParams is 7 words");
static_assert(sizeof(EngineAudioParams) == 5 * 4, "EngineAudioParams is 5 words");
/* The three pointers are counted apart because their size varies: the total is 152 + 24 = 176
   bytes with 8-byte pointers and 152 + 12 = 164 with 4-byte ones. */
static_assert(sizeof(EngineParamsRequest) == 38 * 4 + 3 * sizeof(void*), "EngineParamsRequest is 41 words");
#endif

#endif /* ZARVEL_API_ENGINE_INTERFACE_H */
