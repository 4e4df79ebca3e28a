/* Zarvel encoder interface: MPEG-1, MPEG-2 and MPEG-4 encoding of raw video
 * frames and PCM audio through one encoder context.
 *
 * Every function returns a ZvError (0 success, 1 sequence complete, negative
 * codes for failures) unless its declaration says otherwise. The library
 * creates no threads; every call runs on the caller's thread, and callbacks
 * are made from inside the calls that encode. One MPEG-1/2 job is open per
 * process at a time.
 *
 * Records keep the word order of the encoder's parameter blocks: fixed-width
 * fields keep their width and order, pointers take their natural size. */
#ifndef ZARVEL_ZARVEL_H
#define ZARVEL_ZARVEL_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(ZARVEL_BUILDING)
#    define ZV_API __declspec(dllexport)
#  else
#    define ZV_API __declspec(dllimport)
#  endif
#else
#  define ZV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */

typedef int32_t ZvError;

enum {
    ZV_OK = 0,
    ZV_SEQUENCE_COMPLETE = 1,          /* the encoder reached the frame count */

    /* general */
    ZV_ERROR_FAILED = -1,              /* folder or output file unusable; a block write failed */
    ZV_ERROR_NOT_AVAILABLE = -2,       /* another job holds the engine; call not valid for this job */
    ZV_ERROR_NOT_OPEN = -3,            /* not open/started, stream off, or function not in engine */
    ZV_ERROR_NO_ENGINE = -4,           /* no engine library could be loaded */
    ZV_ERROR_DV_CODEC = -5,            /* DV codec library missing or not opened */
    ZV_ERROR_FILE_SIZE_LIMIT = -6,     /* output file reached the file system's limit */
    ZV_ERROR_OUT_OF_MEMORY = -7,
    ZV_ERROR_NO_DESTINATION = -8,      /* a stream has no callback, multiplexer or file to go to */
    ZV_ERROR_OUTPUT_REFUSED = -9,      /* the multiplexer refused output; later output was lost */
    ZV_ERROR_OUTPUT_OVERFLOW = -10,    /* the output block ring was full; output was lost */
    ZV_ERROR_TEMP_FOLDER = -11,        /* the temporary folder cannot take the MP4 spool files */
    ZV_ERROR_DV_FRAME = -12,           /* a DV frame did not decode; given to the video error
                                          callback once a frame (the frame before stood in for it),
                                          and by CompressVideoFrame when no frame has decoded yet */

    /* engine parameter failures: base minus the engine's result r */
    ZV_ERROR_VIDEO_PARAMS_BASE = -100,     /* r - 100: qdn_SetVideoParameters */
    ZV_ERROR_BITRATE_PARAMS_BASE = -200,   /* r - 200: qdn_SetBitrateControlParam */
    ZV_ERROR_INTERLACE_PARAMS_BASE = -300, /* r - 300: qdn_SetInterlacedFormatParam */
    ZV_ERROR_AUDIO_PARAMS_BASE = -400,     /* r - 400: qdn_SetAudioParameters */
    ZV_ERROR_MPEG4_AUDIO_MODE = -401,      /* MPEG-4 audio_mode other than 0 or 1 */

    /* video parameters and input format */
    ZV_ERROR_VIDEO_CONTEXT = -601,         /* engine video context not created */
    ZV_ERROR_PICTURE_FORMAT = -603,        /* input picture format or size refused */
    ZV_ERROR_PICTURE_WIDTH = -604,         /* width not a multiple of 16 (logged; open gives -603) */

    /* rate control */
    ZV_ERROR_RATE_VBR_MODE = -651,         /* not allowed in this vbr_mode */
    ZV_ERROR_RATE_CONSTANT = -652,         /* not allowed when bit_rate_mode is 0 */

    /* audio */
    ZV_ERROR_AUDIO_CONTEXT = -701,         /* engine audio context not created; no queue */
    ZV_ERROR_AUDIO_QUEUE_FULL = -702,      /* no room for the block; nothing taken */
    ZV_ERROR_AUDIO_BLOCK = -703,           /* AudioBlock with null data or a negative size */
    ZV_ERROR_AUDIO_BLOCK_SIZE = -704,      /* engine audio input block size unusable */

    /* video encoding: qdn_EncodeVideoFrame returned -2, -3, -4, other */
    ZV_ERROR_ENCODE_M2 = -751,
    ZV_ERROR_ENCODE_M3 = -752,
    ZV_ERROR_ENCODE_M4 = -753,
    ZV_ERROR_ENCODE_FAILED = -754,

    /* MP4 movie output */
    ZV_ERROR_MP4_SESSION = -801,

    ZV_ERROR_INSERT_I_BASE = -850          /* r - 850: qdn_videoInsertIpicture */
};

/* ---- Input format headers (Win32-compatible layouts) ------------------- */

typedef struct ZvBitmapInfoHeader {        /* BITMAPINFOHEADER, 40 bytes */
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;                /* 0 (BI_RGB) or a FourCC, little-endian */
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} ZvBitmapInfoHeader;

#pragma pack(push, 1)
typedef struct ZvWaveFormatEx {            /* WAVEFORMATEX, packed 18 bytes */
    uint16_t wFormatTag;
    uint16_t nChannels;                    /* may be rewritten by the open */
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
} ZvWaveFormatEx;
#pragma pack(pop)

#define ZV_BI_RGB 0u
#define ZV_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))

/* ---- Callbacks ---------------------------------------------------------- */

/* Coded bytes of one stream; only the multiplex callback's result is used. */
typedef int32_t (*ZvOutputCallback)(const uint8_t* data, int32_t size, void* userData);

/* The application fills the encoder's picture planes itself. With
   OpenZarvelEncoder and 15-, 16- or 32-bit RGB (BI_RGB) input the library
   converts the frames handed to CompressVideoFrame instead, at the header's
   picture size, and the callback is not called. */
typedef int32_t (*ZvInputFrameCallback)(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width,
                                        int32_t height, int32_t chroma422, void* userData);

/* Handed to the engine unchanged; the engine decides when it calls them. */
typedef int32_t (*ZvSceneChangedCallback)(int32_t frameNumber, void* userData);
typedef int32_t (*ZvErrorCallback)(int32_t errorCode, void* userData);

/* ---- Parameter records -------------------------------------------------- */

typedef struct ZvParams {
    ZvBitmapInfoHeader* pVideoInputHeader; /* null: no video mapping */
    ZvWaveFormatEx* pAudioInputFormat;     /* PCM; nChannels may be rewritten */
    ZvOutputCallback videoOutputCB;
    ZvOutputCallback audioOutputCB;
    ZvOutputCallback multiplexOutputCB;
    void* videoUserData;
    void* audioUserData;
    void* multiplexUserData;
    int32_t bVideoEncode;
    int32_t bAudioEncode;
    const char* outputFileName;            /* NUL-terminated path, or null */
    int32_t zv_version;                    /* 0 selects the transcode engines for 4:2:0 */
    int32_t bDeinterlace;
    int32_t frameMode;
    int32_t bMPEG4AsES;                    /* may be written back as 1 */
    int32_t BlackLevel;                    /* 0..16: black = 16 - BlackLevel; else 16 */
} ZvParams;

/* The 24 words shared by QdnParams and QdnParamsEx. */
#define ZV_QDN_PARAMS_WORDS                                                    \
    int32_t frames_in_group;                                                   \
    int32_t frames_in_subgroup;                                                \
    int32_t mpeg_type; /* 1,2,5 MPEG-1; 3,4,8 MPEG-2; 6 IMX; 7 MPEG-4 */       \
    int32_t frame_rate_code;                                                   \
    int32_t bit_rate;                                                          \
    int32_t me_performance;                                                    \
    int32_t profile;                                                           \
    int32_t level;                                                             \
    int32_t pixel_aspect_ratio;                                                \
    int32_t video_format;                                                      \
    int32_t hD1_mode;                                                          \
    int32_t audio_mode;                                                        \
    int32_t audio_bitrate_index;                                               \
    int32_t audio_frequency;                                                   \
    int32_t n_closed_gop_count;                                                \
    int32_t bit_rate_mode;                                                     \
    int32_t vbr_mode;                                                          \
    int32_t vbr_quant_scale;                                                   \
    int32_t vbr_maximum_bit_rate; /* bits per second, read as unsigned */      \
    int32_t vbr_average_bit_rate;                                              \
    int32_t vbr_maximum_average;                                               \
    int32_t vbr_minimum_average;                                               \
    int32_t nFrames; /* 0: no limit */                                         \
    int32_t n_sequence_hdr_count;

typedef struct QdnParams {
    ZV_QDN_PARAMS_WORDS
} QdnParams;

typedef struct QdnParamsEx {
    ZV_QDN_PARAMS_WORDS
    int32_t maxPx;                         /* 24: P search range, horizontal */
    int32_t maxPy;
    int32_t maxBx;                         /* 26: B search range, horizontal */
    int32_t maxBy;
    int32_t enable_inverse_telecine;       /* 28 */
    int32_t flags_video_parameters1;
    int32_t flags_sequence_display_ext;    /* 30 */
    int32_t display_horizontal_size;
    int32_t display_vertical_size;
    int32_t simple_bitrate_parameters;
    int32_t source_video_property_hint;    /* 34 */
    int32_t filter_mode;
    int32_t filter_scale;
    int32_t nUnrestrictedME;               /* 37: MPEG-4 only */
    int32_t nAdvancedPredMode;             /* 38: MPEG-4 only */
    float fMP4FrameRate;                   /* 39: MPEG-4 only */
    int32_t chroma_format;                 /* 40: nonzero 4:2:2 */
    int32_t me_mode;
    int32_t nonlinear_quant;
    int32_t engine_hint;                   /* 43: handed to the engine unchanged */
    int32_t reserved[11];                  /* 44..54: not read */
} QdnParamsEx;

/* One block of interleaved PCM for CompressAudioFrame. */
typedef struct AudioBlock {
    const void* data;
    int32_t unused;
    int32_t size;                          /* bytes */
} AudioBlock;

/* Filled by the engine's validators; the contents are the engine's. */
typedef struct ValidationReport {
    int32_t words[7277];
} ValidationReport;

typedef struct ZarvelContext ZarvelContext;

/* ---- The exported functions -------------------------------------------- */

/* Null when the processor lacks MMX or memory is short. */
ZV_API ZarvelContext* ZarvelCreateContext(void);
/* Closes an open job first; null is ignored. */
ZV_API void ZarvelDeleteContext(ZarvelContext* ctx);
/* Folder of the engine and DV libraries; null: the installed engines folder. */
ZV_API ZvError SetZarvelEncoderPath(ZarvelContext* ctx, const char* folder);
ZV_API ZvError OpenZarvelEncoder(ZarvelContext* ctx, ZvParams* zp, QdnParams* qp);
ZV_API ZvError OpenZarvelEncoderEx(ZarvelContext* ctx, ZvParams* zp, QdnParamsEx* qp);
ZV_API ZvError CloseZarvelEncoder(ZarvelContext* ctx);
/* frame null with dropCount > 0 only drops; *lead receives audio-video lead in frames. */
ZV_API ZvError CompressVideoFrame(ZarvelContext* ctx, const void* frame, int32_t dropCount,
                                  int32_t* lead);
ZV_API ZvError CompressAudioFrame(ZarvelContext* ctx, const AudioBlock* block, int32_t* lead);
/* Ends and deletes the engine contexts of the process, whatever their state. */
ZV_API void CloseAllZarvelDevices(void);
ZV_API ZvError GetZarvelParamsEx(ZarvelContext* ctx, QdnParamsEx* out);
ZV_API ZvError GetVBVStatus(ZarvelContext* ctx, void* out);
ZV_API ZvError GetDLLVersionNumberEx(ZarvelContext* ctx, void* out);
/* flags: 1, 2, 4, 8 (engine bits 0x20, 0x40, 0x02, 0x08). */
ZV_API ZvError InsertIPicture(ZarvelContext* ctx, int32_t flags);
ZV_API void SetInputFrameCallback(ZarvelContext* ctx, ZvInputFrameCallback callback,
                                  void* userData);
ZV_API ZvError SetSceneChangedCallback(ZarvelContext* ctx, ZvSceneChangedCallback callback,
                                       void* userData);
ZV_API ZvError SetVideoErrorCB(ZarvelContext* ctx, ZvErrorCallback callback, void* userData);
ZV_API ZvError SetAudioErrorCB(ZarvelContext* ctx, ZvErrorCallback callback, void* userData);
ZV_API ZvError ValidateVideoParams(ZarvelContext* ctx, ValidationReport* out);
ZV_API ZvError ValidateAudioParams(ZarvelContext* ctx, ValidationReport* out);
ZV_API ZvError SetCompressionSpeed(ZarvelContext* ctx, int32_t speed);
ZV_API ZvError SetQuantScale(ZarvelContext* ctx, int32_t scale);
ZV_API ZvError SetAverageBitRate(ZarvelContext* ctx, int32_t bitRate);

#ifdef __cplusplus
}
#endif

#endif /* ZARVEL_ZARVEL_H */
