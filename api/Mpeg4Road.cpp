// MPEG-4 jobs (mpeg_type 7): no engine library; the context fills the two
// MPEG-4 parameter records and drives either a raw elementary-stream writer
// (one stream, elementary output asked for) or the MP4 encoding session, whose
// movie comes back through MP4WriteCallback into the output routing.
#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "FrameworkAPI/Framework.h"
#include "MP4Sink/MP4AudioFileWriter.h"
#include "MP4Sink/MP4EncodingSession.h"
#include "MP4Sink/MP4VideoFileWriter.h"
#include "api/ParamsLog.h"
#include "api/ZarvelContext.h"

namespace zv {

// The MPEG-4 objects of one job and its parameter records.
struct Mpeg4Job {
    MP4VideoParams video{};
    MP4AudioParams audio{};
    std::unique_ptr<MP4EncodingSession> session;
    std::unique_ptr<MP4VideoFileWriter> videoWriter;
    std::unique_ptr<MP4AudioFileWriter> audioWriter;

    void DeleteOutputs() {
        session.reset();
        videoWriter.reset();
        audioWriter.reset();
    }
};
void Mpeg4JobDeleter::operator()(Mpeg4Job* job) const { delete job; }

}  // namespace zv

using namespace zv;

namespace {

// A 64-bit result held to a record word, so no rate wraps into another.
std::int32_t Saturated(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The mean of two record words, in 64 bits: any two words give a word.
std::int32_t MeanOf(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(a) + b) / 2);
}

constexpr std::int32_t kMpeg4AudioBlockBytes = 4096;
constexpr std::uint32_t kBiRgb = ZV_BI_RGB;

// Input format code and bytes per pixel (in eighths) by the header's biCompression.
struct Mpeg4InputFormat {
    std::uint32_t compression;
    std::uint16_t bitCount;  // BI_RGB only; 0 for FourCCs
    std::int32_t code;
    std::int32_t eighthsPerPixel;
};
constexpr Mpeg4InputFormat kMpeg4InputFormats[] = {
    {kBiRgb, 24, MP4_INPUT_BGR24, 24},
    {kBiRgb, 32, MP4_INPUT_BGRX32, 32},
    {ZV_FOURCC('Y', 'U', 'Y', '2'), 0, MP4_INPUT_YUY2, 16},
    {ZV_FOURCC('V', 'Y', 'U', 'Y'), 0, MP4_INPUT_YUY2, 16},
    {ZV_FOURCC('Y', 'V', 'Y', 'U'), 0, MP4_INPUT_YVYU, 16},
    {ZV_FOURCC('U', 'Y', 'V', 'Y'), 0, MP4_INPUT_UYVY, 16},
    {ZV_FOURCC('Y', 'V', 'U', '9'), 0, MP4_INPUT_YVU9, 9},
    {ZV_FOURCC('I', '4', '2', '0'), 0, MP4_INPUT_I420, 12},
    {ZV_FOURCC('I', 'Y', 'U', 'V'), 0, MP4_INPUT_I420, 12},
    {ZV_FOURCC('Y', '4', '1', 'P'), 0, MP4_INPUT_I420, 12},
    {ZV_FOURCC('Y', '4', '1', '1'), 0, MP4_INPUT_I420, 12},
    {ZV_FOURCC('Y', 'V', '1', '2'), 0, MP4_INPUT_YV12, 12},
    {ZV_FOURCC('c', 'y', 'u', 'v'), 0, MP4_INPUT_CYUV, 16},
};

const Mpeg4InputFormat* FindMpeg4InputFormat(const ZvBitmapInfoHeader& header) {
    for (const Mpeg4InputFormat& f : kMpeg4InputFormats)
        if (f.compression == header.biCompression && (f.compression != kBiRgb || f.bitCount == header.biBitCount))
            return &f;
    return nullptr;
}

// In 64 bits and saturated, so a width near the word's top stays positive
// for the size checks that refuse it.
std::int32_t RoundUp16(std::int32_t v) {
    return static_cast<std::int32_t>(std::min<std::int64_t>((static_cast<std::int64_t>(v) + 15) & ~std::int64_t{15},
                                                            std::numeric_limits<std::int32_t>::max() & ~15));
}

// The movie's bytes into the context's output routing.
std::int16_t MovieBytesToOutput(const std::uint8_t* bytes, std::int32_t byteCount, void* context) {
    return static_cast<std::int16_t>(MP4WriteCallback(bytes, byteCount, context));
}

// The log lines of the MPEG-4 video mapping: the QdnParamsEx members that it reads.
struct LoggedMember {
    const char* name;
    std::int32_t QdnParamsEx::*member;
};
constexpr LoggedMember kLoggedMembers[] = {
    {"frames_in_group*", &QdnParamsEx::frames_in_group},
    {"frames_in_subgroup*", &QdnParamsEx::frames_in_subgroup},
    {"mpeg_type*", &QdnParamsEx::mpeg_type},
    {"bit_rate*", &QdnParamsEx::bit_rate},
    {"me_performance*", &QdnParamsEx::me_performance},
    {"level*", &QdnParamsEx::level},
    {"audio_mode*", &QdnParamsEx::audio_mode},
    {"audio_bitrate_index*", &QdnParamsEx::audio_bitrate_index},
    {"audio_frequency*", &QdnParamsEx::audio_frequency},
    {"pixel_aspect_ratio*", &QdnParamsEx::pixel_aspect_ratio},
    {"bit_rate_mode*", &QdnParamsEx::bit_rate_mode},
    {"vbr_mode*", &QdnParamsEx::vbr_mode},
    {"vbr_quant_scale*", &QdnParamsEx::vbr_quant_scale},
    {"vbr_maximum_bit_rate*", &QdnParamsEx::vbr_maximum_bit_rate},
    {"vbr_average_bit_rate*", &QdnParamsEx::vbr_average_bit_rate},
    {"maxPx*", &QdnParamsEx::maxPx},
    {"maxPy*", &QdnParamsEx::maxPy},
    {"maxBx*", &QdnParamsEx::maxBx},
    {"maxBy*", &QdnParamsEx::maxBy},
    {"nUnrestrictedME*", &QdnParamsEx::nUnrestrictedME},
    {"nAdvancedPredMode*", &QdnParamsEx::nAdvancedPredMode},
};
constexpr int kLogColumn = 27;

void LogMpeg4VideoParams(const QdnParamsEx& qp) {
    LogParamsText(" ");
    LogParamsText(" ");
    LogParamsText("**********QDN PARAMS EX STRUCT**********");
    for (const LoggedMember& m : kLoggedMembers) LogParamsField(m.name, kLogColumn, qp.*m.member);
    LogParamsDouble("fMP4FrameRate*             =%6.3f", qp.fMP4FrameRate);
    LogParamsText(" ");
    LogParamsText("* Denotes members that map MPEG-4 parameters.");
}

// A media buffer over the caller's memory for one call.
RefPtr<MediaBuffer> WrapBytes(const void* bytes, std::int32_t length) {
    RefPtr<MediaBuffer> buffer =
        MakeRef<MediaBuffer>(static_cast<std::uint8_t*>(const_cast<void*>(bytes)), length, kMediaBufferSync);
    if (buffer) buffer->SetLength(length);
    return buffer;
}

constexpr std::int32_t kRateControlVariable = 2;
constexpr std::int32_t kVbrAverage = 2;

// Statuses that mean lost output: the file-size limit met by any file of the
// job (the spool files count too), or a refused write of an elementary-stream file.
ZvError LostOutputCode(Status s, bool streamFile) {
    if (s == status::kFileTooLarge) return ZV_ERROR_FILE_SIZE_LIMIT;
    if (streamFile && s == status::kFileNotOpen) return ZV_ERROR_FAILED;
    return ZV_OK;
}

}  // namespace

ZvError ZarvelContext::CreateMPEG4Outputs(ZvParams* zp) {
    if (mpeg4) mpeg4->DeleteOutputs();
    else mpeg4.reset(new (std::nothrow) Mpeg4Job);
    if (!mpeg4) return ZV_ERROR_OUT_OF_MEMORY;
    if (ReadRegistryDWORD(kSettingDoMPEG4Elementary, 0) != 0) zp->bMPEG4AsES = 1;
    const bool video = zp->bVideoEncode != 0, audio = zp->bAudioEncode != 0;
    if (zp->bMPEG4AsES != 0 && video != audio) {
        if (video) mpeg4->videoWriter.reset(new (std::nothrow) MP4VideoFileWriter);
        else mpeg4->audioWriter.reset(new (std::nothrow) MP4AudioFileWriter);
        if (!mpeg4->videoWriter && !mpeg4->audioWriter) return ZV_ERROR_OUT_OF_MEMORY;
        return ZV_OK;
    }
    if (zp->bMPEG4AsES != 0 && !video && !audio) return ZV_ERROR_ENCODE_FAILED;
    mpeg4->session.reset(new (std::nothrow) MP4EncodingSession);
    return mpeg4->session ? ZV_OK : ZV_ERROR_OUT_OF_MEMORY;
}

void ZarvelContext::SetMPEG4Defaults() {
    if (!mpeg4) return;
    MP4VideoParams& v = mpeg4->video;
    v = MP4VideoParams{};
    v.tag = MP4_VIDEO_PARAMS_TAG;
    v.me_performance = 10;
    v.input_format = MP4_INPUT_BGR24;
    v.black_level = 0;
    v.level = 1;
    v.width = 720;
    v.height = 480;
    v.pixel_aspect_ratio = 3;
    v.frames_in_group = 12;
    v.frames_in_subgroup = 3;
    v.frames_in_group_copy = 12;
    v.word151 = 1;
    v.word155 = 1;
    v.unrestricted_mv = 1;
    v.advanced_pred_mode = 1;
    v.p_search_range = 32;
    v.b_search_range = 32;
    v.bit_rate_mode = 1;
    v.vbr_mode = 1;
    v.bit_rate = 384000;
    v.vbr_average_bit_rate = 512000;
    v.frame_rate = 30.0;
    v.vbr_quant_scale = 6;
    v.word165 = -1;
    v.word166 = -1;

    MP4AudioParams& a = mpeg4->audio;
    a = MP4AudioParams{};
    a.object_type = MP4_AUDIO_OBJECT_AAC_LC;
    a.frequency_index = MP4_AUDIO_EXPLICIT_RATE;
    a.sample_rate = 44100;
    a.bits_per_sample = 16;
    a.channel_config = 2;
    a.bit_rate = 128000;
}

ZvError ZarvelContext::MapVideoParamsMPEG4(ZvBitmapInfoHeader* header, QdnParamsEx* qp) {
    if (!mpeg4) return ZV_ERROR_NOT_AVAILABLE;
    LogMpeg4VideoParams(*qp);

    // A frame rate that is not a positive number would leave the frame times
    // undefined; a picture without lines (or a top-down one) has no frame to code.
    const double fps = qp->fMP4FrameRate;
    const Mpeg4InputFormat* format = FindMpeg4InputFormat(*header);
    if (!format || !std::isfinite(fps) || fps <= 0.0 || header->biWidth <= 0 || header->biHeight <= 0 ||
        header->biWidth > std::numeric_limits<std::int32_t>::max() - 15 ||
        header->biHeight > std::numeric_limits<std::int32_t>::max() - 15)
        return ZV_ERROR_PICTURE_FORMAT;
    // Both sides can be near 2^31, so the pixel count is bounded before the
    // bytes per pixel multiply it.
    const std::int64_t pixels = static_cast<std::int64_t>(header->biWidth) * header->biHeight;
    if (pixels > std::numeric_limits<std::int32_t>::max()) return ZV_ERROR_PICTURE_FORMAT;
    const std::int64_t frameBytes = pixels * format->eighthsPerPixel / 8;
    if (frameBytes <= 0 || frameBytes > std::numeric_limits<std::int32_t>::max()) return ZV_ERROR_PICTURE_FORMAT;

    MP4VideoParams& v = mpeg4->video;
    v.me_performance = qp->me_performance;
    v.input_format = format->code;
    v.black_level = Process().blackLevel;
    v.level = qp->level;
    v.width = RoundUp16(header->biWidth);
    v.height = RoundUp16(header->biHeight);
    LogEncoderThreads(kLogColumn, v.height);
    // The caller's frame size, so the encoder reads frames whose sides are not
    // multiples of 16 as they are.
    v.source_width = header->biWidth;
    v.source_height = header->biHeight;
    v.pixel_aspect_ratio = qp->pixel_aspect_ratio;
    v.frames_in_group = qp->frames_in_group;
    v.frames_in_subgroup = qp->frames_in_subgroup;
    v.frames_in_group_copy = qp->frames_in_group;
    v.unrestricted_mv = qp->nUnrestrictedME;
    v.advanced_pred_mode = qp->nAdvancedPredMode;
    v.p_search_range = MeanOf(qp->maxPx, qp->maxPy);
    v.b_search_range = MeanOf(qp->maxBx, qp->maxBy);
    v.bit_rate_mode = qp->bit_rate_mode;
    v.vbr_mode = qp->vbr_mode;
    if (qp->bit_rate_mode == kRateControlVariable) {
        v.bit_rate = qp->vbr_maximum_bit_rate;
        v.vbr_average_bit_rate = qp->vbr_average_bit_rate;
        v.vbr_quant_scale = qp->vbr_quant_scale;
    } else {
        v.bit_rate = qp->bit_rate;
    }
    v.frame_rate = fps;
    // The rate the encoder runs at must exist; a refusal now names the
    // parameter instead of failing the first frame.
    const bool averageRate = v.bit_rate_mode == kRateControlVariable && v.vbr_mode == kVbrAverage;
    if (averageRate ? v.vbr_average_bit_rate <= 0 : (v.bit_rate_mode != kRateControlVariable && v.bit_rate <= 0))
        return ZV_ERROR_BITRATE_PARAMS_BASE - 1;

    frameRate = FrameRate{std::llround(fps * 1000.0), 1000};
    bit_rate_mode = qp->bit_rate_mode;
    vbr_mode = qp->vbr_mode;
    mpeg4FrameBytes = static_cast<std::int32_t>(frameBytes);
    frameLimit = qp->nFrames != 0 ? qp->nFrames : kDefaultFrameLimit;

    effectiveParams = QdnParamsEx{};
    effectiveParams.frames_in_group = v.frames_in_group;
    effectiveParams.frames_in_subgroup = v.frames_in_subgroup;
    effectiveParams.mpeg_type = 7;
    effectiveParams.bit_rate = v.bit_rate;
    effectiveParams.me_performance = qp->me_performance;
    effectiveParams.level = qp->level;
    effectiveParams.pixel_aspect_ratio = qp->pixel_aspect_ratio;
    effectiveParams.bit_rate_mode = v.bit_rate_mode;
    effectiveParams.vbr_mode = v.vbr_mode;
    effectiveParams.vbr_quant_scale = qp->vbr_quant_scale;
    effectiveParams.vbr_maximum_bit_rate = qp->vbr_maximum_bit_rate;
    effectiveParams.vbr_average_bit_rate = qp->vbr_average_bit_rate;
    effectiveParams.nFrames = qp->nFrames;
    effectiveParams.maxPx = qp->maxPx;
    effectiveParams.maxPy = qp->maxPy;
    effectiveParams.maxBx = qp->maxBx;
    effectiveParams.maxBy = qp->maxBy;
    effectiveParams.nUnrestrictedME = v.unrestricted_mv;
    effectiveParams.nAdvancedPredMode = v.advanced_pred_mode;
    effectiveParams.fMP4FrameRate = static_cast<float>(fps);
    return ZV_OK;
}

ZvError ZarvelContext::MapAudioParamsMPEG4(ZvWaveFormatEx* format, QdnParamsEx* qp) {
    if (!mpeg4) return ZV_ERROR_NOT_AVAILABLE;
    if (qp->audio_mode != 0 && qp->audio_mode != 1) return ZV_ERROR_MPEG4_AUDIO_MODE;
    // The mode sets the encoder's channels; PCM with another count would be
    // cut into frames of the wrong length.
    if (format->nChannels != (qp->audio_mode == 0 ? 1 : 2)) return ZV_ERROR_MPEG4_AUDIO_MODE;
    MP4AudioParams& a = mpeg4->audio;
    a.sample_rate = static_cast<std::int32_t>(format->nSamplesPerSec);
    a.bits_per_sample = format->wBitsPerSample;
    a.channel_config = qp->audio_mode == 0 ? 1 : 2;
    a.bit_rate = Saturated(static_cast<std::int64_t>(qp->audio_bitrate_index) * 1000);
    audioBitsPerSample = format->wBitsPerSample;
    audioBytesPerSecond = static_cast<std::int64_t>(static_cast<std::uint64_t>(format->nChannels) *
                                                    format->wBitsPerSample * format->nSamplesPerSec / 8);
    LogParamsText("");
    LogParamsText("");
    LogParamsText("********** Audio Input Format **********");
    LogParamsInt("Samples Per Second     =%d", static_cast<std::int32_t>(format->nSamplesPerSec));
    LogParamsInt("Number Channels        =%d", format->nChannels);
    LogParamsInt("Bits Per Sample        =%d", format->wBitsPerSample);
    LogParamsText("");
    effectiveParams.audio_mode = qp->audio_mode;
    effectiveParams.audio_bitrate_index = qp->audio_bitrate_index;
    effectiveParams.audio_frequency = a.sample_rate;
    return ZV_OK;
}

ZvError ZarvelContext::StartEncodingMPEG4() {
    if (!mpeg4) return ZV_ERROR_NOT_AVAILABLE;
    if (bAudioEncode != 0) {
        audioBlockSize = kMpeg4AudioBlockBytes;
        mpeg4AudioBlockBytes = kMpeg4AudioBlockBytes;
        std::int32_t error = 0;
        audioQueue.reset(new (std::nothrow) AudioBlockQueue(kQueueBlocks, kMpeg4AudioBlockBytes, &error));
        if (!audioQueue || error != 0) return ZV_ERROR_OUT_OF_MEMORY;
        try {
            staging.assign(static_cast<std::size_t>(kStagingBytes), 0);
        } catch (const std::bad_alloc&) {
            return ZV_ERROR_OUT_OF_MEMORY;
        }
    }
    writerError = ZV_OK;
    const MP4VideoParams* video = bVideoEncode != 0 ? &mpeg4->video : nullptr;
    const MP4AudioParams* audio = bAudioEncode != 0 ? &mpeg4->audio : nullptr;
    if (MP4EncodingSession* session = mpeg4->session.get()) {
        if (!video && !audio) return ZV_ERROR_NOT_AVAILABLE;
        const bool anyCallback = videoOutputCB != nullptr || audioOutputCB != nullptr || multiplexOutputCB != nullptr;
        // The movie reaches the caller only through the multiplex callback or the file.
        if (anyCallback && multiplexOutputCB == nullptr) return ZV_ERROR_NO_DESTINATION;
        if (const Status s = session->Open(nullptr, video, audio); Failed(s)) {
            // The session makes no file but its spool files.
            if (s == status::kCannotOpenFile) return ZV_ERROR_TEMP_FOLDER;
            return video && audio ? ZV_ERROR_MP4_SESSION : (video ? ZV_ERROR_VIDEO_CONTEXT : ZV_ERROR_AUDIO_CONTEXT);
        }
        outputFile = platform::kInvalidFile;
        if (!anyCallback) {
            if (ZvError r = AllocateOutputRing(); r != ZV_OK) return r;
        }
        if (Failed(session->SetWriteCallback(&MovieBytesToOutput, this))) return ZV_ERROR_MP4_SESSION;
        // The file is made last, so a refused start leaves an earlier one whole.
        if (!anyCallback) {
            if (ZvError r = OpenOutputFile(); r != ZV_OK) return r;
        }
        writerError = ZV_OK;
    } else if (mpeg4->videoWriter) {
        if (Failed(mpeg4->videoWriter->Open(outputFileName.c_str(), &mpeg4->video))) return ZV_ERROR_VIDEO_CONTEXT;
    } else if (mpeg4->audioWriter) {
        if (Failed(mpeg4->audioWriter->Open(outputFileName.c_str(), &mpeg4->audio))) return ZV_ERROR_AUDIO_CONTEXT;
    } else {
        return ZV_ERROR_NOT_AVAILABLE;
    }
    started = 1;
    isOpen = 1;
    CountMpeg4Job(true);
    return ZV_OK;
}

ZvError ZarvelContext::CompressVideoFrameMPEG4(const void* frame, std::int32_t dropCount, std::int32_t* lead) {
    if (!mpeg4 || (!mpeg4->session && !mpeg4->videoWriter)) return ZV_ERROR_NOT_OPEN;
    droppedFrames += dropCount;
    ZvError result = ZV_OK;
    // A null frame only counts the dropped ones.
    if (frame != nullptr) {
        RefPtr<MediaBuffer> buffer = WrapBytes(frame, mpeg4FrameBytes);
        if (!buffer) return ZV_ERROR_OUT_OF_MEMORY;
        const auto ms = static_cast<std::uint64_t>(static_cast<double>(framesEncoded + droppedFrames) *
                                                   (1000.0 / mpeg4->video.frame_rate));
        buffer->SetTimes(ms, ms);
        Status s;
        if (mpeg4->session) {
            const FrameRequest request{buffer.get(), kFrameRequestVideo};
            s = mpeg4->session->CompressFrame(&request);
        } else {
            s = mpeg4->videoWriter->EncodeFrame(buffer.get());
        }
        if (ZvError lost = LostOutputCode(s, !mpeg4->session); lost != ZV_OK) LatchWriterError(lost);
        if (Failed(s)) result = writerError != ZV_OK ? writerError : ZV_ERROR_ENCODE_FAILED;
        ++framesEncoded;
    }
    if (bAudioEncode != 0) {
        if (audioQueue) EncodeQueuedAudio(audioQueue->GetCount());
        if (audioBytesPerSecond != 0 && lead != nullptr) *lead = GetAudioVideoLead();
    } else if (lead != nullptr) {
        *lead = 0;
    }
    // The limit ends the job even when its last frame failed, so no frame is
    // coded past it; that failure stays the call's result.
    if (frame != nullptr && framesEncoded == frameLimit) {
        const ZvError closed = Close();
        if (result != ZV_OK) return result;
        return closed < 0 ? closed : ZV_SEQUENCE_COMPLETE;
    }
    return result;
}

ZvError ZarvelContext::EncodeAudioBlockMPEG4(const std::uint8_t* block) {
    if (!mpeg4) return ZV_ERROR_NOT_OPEN;
    RefPtr<MediaBuffer> buffer = WrapBytes(block, mpeg4AudioBlockBytes);
    if (!buffer) return ZV_ERROR_OUT_OF_MEMORY;
    buffer->SetTimes(0, 0);  // the audio encoders time the frames themselves
    Status s = status::kWrongState;
    if (mpeg4->session) {
        const FrameRequest request{buffer.get(), kFrameRequestAudio};
        s = mpeg4->session->CompressFrame(&request);
    } else if (mpeg4->audioWriter) {
        s = mpeg4->audioWriter->CompressFrame(buffer.get());
    }
    if (ZvError lost = LostOutputCode(s, !mpeg4->session); lost != ZV_OK) LatchWriterError(lost);
    return Failed(s) ? ZV_ERROR_ENCODE_FAILED : ZV_OK;
}

ZvError ZarvelContext::CloseMPEG4() {
    if (!mpeg4) return ZV_OK;
    if (bAudioEncode != 0) {
        if (audioQueue) EncodeQueuedAudio(audioQueue->GetCount());
        // Audio that never filled a block still reaches the stream, padded with
        // silence; a job that got no audio at all gets one silent block.
        if (mpeg4AudioBlockBytes > 0 && (staged > 0 || audioBytesReceived == 0)) {
            std::vector<std::uint8_t> last(static_cast<std::size_t>(mpeg4AudioBlockBytes),
                                           audioBitsPerSample == 8 ? std::uint8_t{0x80} : std::uint8_t{0});
            if (staged > 0 && staged <= mpeg4AudioBlockBytes && !staging.empty())
                std::memcpy(last.data(), staging.data(), static_cast<std::size_t>(staged));
            EncodeAudioBlockMPEG4(last.data());
            staged = 0;
        }
    }
    // The movie is written here: a failure now is the job's last word.
    ZvError result = ZV_OK;
    if (mpeg4->session) {
        const Status flushed = mpeg4->session->Flush();
        const Status closed = mpeg4->session->Close();
        for (const Status s : {flushed, closed})
            if (ZvError lost = LostOutputCode(s, false); lost != ZV_OK) LatchWriterError(lost);
        if (Failed(flushed) || Failed(closed)) result = ZV_ERROR_MP4_SESSION;
    } else if (mpeg4->videoWriter || mpeg4->audioWriter) {
        // The writer's close puts out its buffered bytes; a failure there is lost output.
        const Status flushed = mpeg4->videoWriter ? mpeg4->videoWriter->Flush() : mpeg4->audioWriter->Flush();
        const Status closed = mpeg4->videoWriter ? mpeg4->videoWriter->Close() : mpeg4->audioWriter->Close();
        for (const Status s : {flushed, closed})
            if (ZvError lost = LostOutputCode(s, true); lost != ZV_OK) LatchWriterError(lost);
        if (Failed(flushed) || Failed(closed)) result = ZV_ERROR_ENCODE_FAILED;
    }
    mpeg4->DeleteOutputs();
    return result;
}

void ZarvelContext::DeleteMPEG4Objects() { mpeg4.reset(); }

ZvError ZarvelContext::SetCompressionSpeedMPEG4(std::int32_t speed) {
    Status s = status::kWrongState;
    if (mpeg4 && mpeg4->session) s = mpeg4->session->SetCompressionSpeed(speed);
    else if (mpeg4 && mpeg4->videoWriter) s = mpeg4->videoWriter->SetCompressionSpeed(speed);
    else if (mpeg4 && mpeg4->audioWriter) s = mpeg4->audioWriter->SetCompressionSpeed(speed);
    return Failed(s) ? ZV_ERROR_NOT_AVAILABLE : ZV_OK;
}

ZvError ZarvelContext::SetQuantScaleMPEG4(std::int32_t scale) {
    if (bit_rate_mode == 0) return ZV_ERROR_RATE_CONSTANT;
    if (!mpeg4 || (mpeg4->video.vbr_mode != 1 && mpeg4->video.vbr_mode != 2)) return ZV_ERROR_RATE_VBR_MODE;
    Status s = status::kWrongState;
    if (mpeg4->session) s = mpeg4->session->SetQuantScale(scale);
    else if (mpeg4->videoWriter) s = mpeg4->videoWriter->SetQuantScale(scale);
    return Failed(s) ? ZV_ERROR_NOT_AVAILABLE : ZV_OK;
}
