// The MPEG-4 engine library: video encoder (MPEG-4 Visual), audio encoder
// (AAC), and the movie-file interface that writes MP4 files. Functions have C
// linkage; encoder results are 16-bit status words (0x0800 success, negative
// failure), movie-file results are MP4Result codes (0 success).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/zarv4e/Zarv4E_export.h"
#include "engines/zarv4e/Zarv4E_os.h"

// ---- Status words of the encoders ---------------------------------------------
#define ZARV4E_OK ((int16_t)0x0800)
#define ZARV4E_NO_MEMORY ((int16_t)0x8008)
#define ZARV4E_NOT_OPEN ((int16_t)0x8804)       // no encoder behind the handle
#define ZARV4E_BAD_ARGUMENT ((int16_t)0x8805)   // record or value refused
#define ZARV4E_CODEC_FAILED ((int16_t)0x8A01)   // the codec refused to open or to code
#define ZARV4E_OUTPUT_TOO_LARGE ((int16_t)0x8A02)  // a coded frame does not fit the caller's buffer
#define ZARV4E_FRAME_TOO_SHORT ((int16_t)0x8A03)   // fewer bytes than one input picture

// ---- Video encoder ----------------------------------------------------------------
#define MP4_VIDEO_PARAMS_TAG 0xABCD0001u

// Input format codes (word 2).
#define MP4_INPUT_YUY2 1
#define MP4_INPUT_YVYU 2
#define MP4_INPUT_UYVY 3
#define MP4_INPUT_YVU9 4
#define MP4_INPUT_I420 5
#define MP4_INPUT_YV12 6
#define MP4_INPUT_CYUV 7      // UYVY byte order, first line in memory is the bottom line
#define MP4_INPUT_BGR24 100   // bottom-up
#define MP4_INPUT_BGRX32 101  // bottom-up

// Rate control (words 158 and 159).
#define MP4_BIT_RATE_CONSTANT 1     // 0 and 1: bit_rate
#define MP4_BIT_RATE_VARIABLE 2     // by vbr_mode:
#define MP4_VBR_CONSTANT_QUALITY 1  //   the quantiser of vbr_quant_scale
#define MP4_VBR_AVERAGE 2           //   vbr_average_bit_rate, at most bit_rate

// The video parameter record: 168 little-endian 32-bit words, passed
// unchanged from the encoder context. Words not named here are kept as given.
struct MP4VideoParams {
    uint32_t tag;                     // 0: MP4_VIDEO_PARAMS_TAG
    int32_t me_performance;           // 1: motion search effort
    int32_t input_format;             // 2: MP4_INPUT_*
    int32_t black_level;              // 3: luma of black for RGB input (0..16)
    int32_t word4;
    int32_t level;                    // 5: profile level indication (simple profile)
    int32_t words6_8[3];
    int32_t width;                    // 9: coded width, a multiple of 16
    int32_t height;                   // 10: coded height, a multiple of 16
    int32_t pixel_aspect_ratio;       // 11: aspect_ratio_info (1 square, 2 12:11, 3 10:11, 4 16:11, 5 40:33)
    int32_t source_width;             // 12: width of the caller's frame (0: the coded width)
    int32_t source_height;            // 13: height of the caller's frame (0: the coded height)
    int32_t frames_in_group;          // 14: N, pictures from one intra picture to the next
    int32_t frames_in_subgroup;       // 15: M (no B pictures are coded)
    int32_t frames_in_group_copy;     // 16
    int32_t words17_150[134];
    int32_t word151;
    int32_t word152;
    int32_t unrestricted_mv;          // 153
    int32_t advanced_pred_mode;       // 154: four motion vectors per macroblock
    int32_t word155;
    int32_t p_search_range;           // 156
    int32_t b_search_range;           // 157
    int32_t bit_rate_mode;            // 158
    int32_t vbr_mode;                 // 159
    int32_t bit_rate;                 // 160: bit/s (maximum in variable mode)
    int32_t vbr_average_bit_rate;     // 161
    double frame_rate;                // 162-163
    int32_t vbr_quant_scale;          // 164: 1..31
    int32_t word165;
    int32_t word166;
    int32_t word167;
};
static_assert(sizeof(MP4VideoParams) == 672, "MP4VideoParams is 168 words");
static_assert(offsetof(MP4VideoParams, width) == 36);
static_assert(offsetof(MP4VideoParams, frames_in_group) == 56);
static_assert(offsetof(MP4VideoParams, bit_rate_mode) == 632);
static_assert(offsetof(MP4VideoParams, bit_rate) == 640);
static_assert(offsetof(MP4VideoParams, frame_rate) == 648);
static_assert(offsetof(MP4VideoParams, vbr_quant_scale) == 656);

// One coded picture in the output block of MP4VideoEnc_EncodeVOP. A VOP runs
// from its offset to the next record's offset, the last one to the block's end.
struct VopRecord {
    uint32_t offset;
    uint32_t non_sync;         // 0: a sync sample (intra picture)
    uint64_t decoding_time;    // ms
    uint64_t composition_time; // ms
    uint8_t reserved[8];
};
static_assert(sizeof(VopRecord) == 32, "VopRecord is 32 bytes");

typedef struct MP4VideoEncoder* MP4VideoEncHandle;

// Opens an encoder for the record. *header receives the VOS/VO/VOL header,
// which stays the encoder's until MP4VideoEnc_CloseVOL. Null and a negative
// *status on failure.
ZARV4E_API MP4VideoEncHandle MP4VideoEnc_OpenVOL(const MP4VideoParams* params, uint8_t** header,
                                                 int32_t* headerLength, int16_t* status);
// Codes one frame taken at timeMs. frameBytes is the length of the caller's
// frame (0: not known, the frame is taken to hold a whole picture); a shorter
// frame than one picture is refused. The output block and the records stay
// valid until the next call on the handle.
ZARV4E_API int16_t MP4VideoEnc_EncodeVOP(MP4VideoEncHandle encoder, uint64_t timeMs, const uint8_t* frame,
                                         int32_t frameBytes, int32_t reserved, uint8_t** output,
                                         int32_t* outputLength, int32_t* vopCount, VopRecord** vops);
ZARV4E_API int16_t MP4VideoEnc_CloseVOL(MP4VideoEncHandle encoder);
// The search effort from the next picture on, as me_performance sets it at
// open: 1 to 4 search hardest (rate-distortion decision), 5 to 9 less, 0 and
// 10 and up take the codec's default search, its cheapest.
ZARV4E_API int16_t MP4VideoEnc_SetCompressionSpeed(MP4VideoEncHandle encoder, int32_t speed);
// The quantiser (1..31) of later pictures in constant-quality mode.
ZARV4E_API int16_t MP4VideoEnc_SetQuantScale(MP4VideoEncHandle encoder, int32_t scale);

// ---- Audio encoder ------------------------------------------------------------------
#define MP4_AUDIO_OBJECT_AAC_LC 2
#define MP4_AUDIO_EXPLICIT_RATE 15  // sampling-frequency index: the rate is in word 2

// The audio parameter record: 24 little-endian 32-bit words.
struct MP4AudioParams {
    int32_t object_type;          // 0: audio object type (2, AAC LC)
    int32_t frequency_index;      // 1: 0..12 the table's rates, 15 the rate of word 2
    int32_t sample_rate;          // 2: Hz
    int32_t bits_per_sample;      // 3: 8 (unsigned), 16, 24 or 32 (signed) interleaved PCM
    int32_t channel_config;       // 4: 1..6 that many channels, 7 eight channels
    int32_t bit_rate;             // 5: bit/s
    int32_t samples_per_frame;    // 6: written by MP4AudioEnc_Open (per channel)
    int32_t max_frame_bytes;      // 7: written by MP4AudioEnc_Open
    int32_t words8_23[16];
};
static_assert(sizeof(MP4AudioParams) == 96, "MP4AudioParams is 24 words");

// The caller's time record of one frame, handed through the encoder's delay;
// the encoder never looks inside it.
struct FrameTimeRecord;

typedef struct MP4AudioEncoder* MP4AudioEncHandle;

ZARV4E_API int16_t MP4AudioEnc_Init(void);  // idempotent
// Opens an encoder; writes words 6 and 7 of the record and the
// AudioSpecificConfig (with a table sampling-frequency index) into header.
// Rates outside the sampling-frequency table are refused.
ZARV4E_API MP4AudioEncHandle MP4AudioEnc_Open(MP4AudioParams* params, uint8_t* header, int32_t headerCapacity,
                                              int32_t* headerLength, int32_t reserved, int16_t* status);
// One frame of interleaved PCM (at most samples_per_frame samples per channel;
// a short frame is padded with silence) with its record, or with flush set and
// no PCM: one held-back frame per call. At most one raw AAC frame comes out;
// *outRecord is the record of the frame it codes, null exactly when
// *outLength is 0.
ZARV4E_API int16_t MP4AudioEnc_CompressFrame(MP4AudioEncHandle encoder, int32_t flush, const uint8_t* pcm,
                                             int32_t pcmBytes, FrameTimeRecord* record, int32_t* outWord,
                                             uint8_t* output, int32_t outputCapacity,
                                             FrameTimeRecord** outRecord, int32_t* outLength);
ZARV4E_API int16_t MP4AudioEnc_Close(MP4AudioEncHandle encoder);
// From the next frame: up to 19 the codec's thorough coder, from 20 on its
// fast one (the stream continues without a gap).
ZARV4E_API int16_t MP4AudioEnc_SetCompressionSpeed(MP4AudioEncHandle encoder, int32_t speed);

// ---- Movie file -------------------------------------------------------------------------
typedef int32_t MP4Result;
#define MP4_OK 0
#define MP4_END_OF_DATA 1
#define MP4_FILE_NOT_FOUND (-1)
#define MP4_BAD_PARAMETER (-2)
#define MP4_NO_MEMORY (-3)
#define MP4_IO_ERROR (-4)
#define MP4_TOO_LARGE (-5)
#define MP4_BAD_DATA (-6)
#define MP4_UNSUPPORTED_VERSION (-7)
#define MP4_INVALID_MEDIA (-8)
#define MP4_UNSUPPORTED_DATA_REFERENCE (-100)
#define MP4_WRONG_STATE (-500)
#define MP4_NOT_IMPLEMENTED (-1000)

typedef struct MP4MovieRecord* MP4Movie;
typedef struct MP4TrackRecord* MP4Track;
typedef struct MP4MediaRecord* MP4Media;
// A handle points at its data pointer: (*handle)[0 .. size - 1] are its bytes.
typedef uint8_t** MP4Handle;

// Track kinds of MP4NewMovieTrackWithID.
#define MP4_TRACK_VISUAL 2u
#define MP4_TRACK_AUDIO 4u
#define MP4_TRACK_OTHER 256u

#define MP4_FOURCC(a, b, c, d) \
    (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

// Output of MP4WriteMovieToCB: called with the file's bytes strictly in file
// order; a negative result stops the write.
typedef int16_t (*MP4WriteCallbackFn)(const uint8_t* bytes, int32_t byteCount, void* context);

// A movie with its initial object descriptor ID and profile-level indications.
ZARV4E_API MP4Result MP4NewMovie(MP4Movie* movie, uint32_t iodID, uint8_t odProfile, uint8_t sceneProfile,
                                 uint8_t audioProfile, uint8_t visualProfile, uint8_t graphicsProfile);
ZARV4E_API MP4Result MP4SetMovieTimeScale(MP4Movie movie, uint32_t timeScale);
ZARV4E_API MP4Result MP4DisposeMovie(MP4Movie movie);  // frees the movie, its tracks and its spool
ZARV4E_API MP4Result MP4NewMovieTrackWithID(MP4Movie movie, uint32_t kind, uint32_t trackID, MP4Track* track);
ZARV4E_API MP4Result MP4SetTrackEnabled(MP4Track track, uint32_t enabled);
ZARV4E_API MP4Result MP4AddTrackToMovieIOD(MP4Track track);
// Adds trackID to the track's reference list of that type; *index is its
// 1-based place in the list.
ZARV4E_API MP4Result MP4AddTrackReferenceWithID(MP4Track track, uint32_t trackID, uint32_t referenceType,
                                                uint32_t* index);
// One edit: segmentDuration (movie time scale) of the media from mediaTime on,
// starting at trackStart (movie time scale); rate 1 only.
ZARV4E_API MP4Result MP4InsertMediaIntoTrack(MP4Track track, int32_t trackStart, int32_t mediaTime,
                                             uint64_t segmentDuration, int32_t rate);
// The track's media with its handler type and time scale; dataReference must be null (self-contained).
ZARV4E_API MP4Result MP4NewTrackMedia(MP4Track track, MP4Media* media, uint32_t handlerType, uint32_t timeScale,
                                      MP4Handle dataReference);
ZARV4E_API MP4Result MP4SetMediaLanguage(MP4Media media, const char* language);  // three letters
ZARV4E_API MP4Result MP4BeginMediaEdits(MP4Media media);
ZARV4E_API MP4Result MP4EndMediaEdits(MP4Media media);
// Adds sampleCount samples whose bytes lie back to back in sampleData.
// durations, sizes: host-order u32 values, one per sample or one for all.
// sampleEntry: a sample description from MP4NewSampleDescription for the first
// of these samples (null: the media's current one). decodingOffsets: null,
// empty or u32 composition offsets like durations. syncSamples: null, all sync;
// otherwise the 1-based numbers within the batch of the sync samples (empty:
// none is a sync sample). The bytes go to the movie's spool file at once.
ZARV4E_API MP4Result MP4AddMediaSamples(MP4Media media, MP4Handle sampleData, uint32_t sampleCount,
                                        MP4Handle durations, MP4Handle sizes, MP4Handle sampleEntry,
                                        MP4Handle decodingOffsets, MP4Handle syncSamples);
ZARV4E_API MP4Result MP4GetMediaDuration(MP4Media media, uint64_t* duration);  // media time scale
ZARV4E_API MP4Result MP4GetMediaSampleCount(MP4Media media, uint32_t* count);

// Fills sampleDescription with a sample entry: 'mp4v' for stream type 4,
// 'mp4a' for 5, 'mp4s' for any other, each with its ES descriptor.
// decoderSpecificInfo holds a whole DecoderSpecificInfo descriptor (tag 5), or
// is null.
ZARV4E_API MP4Result MP4NewSampleDescription(MP4Track track, MP4Handle sampleDescription,
                                             uint32_t dataReferenceIndex, uint32_t objectTypeIndication,
                                             uint32_t streamType, uint32_t bufferSizeDB, uint32_t maxBitrate,
                                             uint32_t avgBitrate, MP4Handle decoderSpecificInfo);

ZARV4E_API MP4Result MP4NewHandle(uint32_t size, MP4Handle* handle);
ZARV4E_API MP4Result MP4SetHandleSize(MP4Handle handle, uint32_t size);  // keeps the bytes that remain
ZARV4E_API MP4Result MP4GetHandleSize(MP4Handle handle, uint32_t* size);
ZARV4E_API MP4Result MP4DisposeHandle(MP4Handle handle);

// The whole file, in file order (ftyp, moov, mdat), through the callback.
ZARV4E_API MP4Result MP4WriteMovieToCB(MP4Movie movie, MP4WriteCallbackFn callback, void* context);
ZARV4E_API MP4Result MP4WriteMovieToFile(MP4Movie movie, const char* fileName);
