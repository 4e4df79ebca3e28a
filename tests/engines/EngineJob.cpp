/*
 * Runs one encode through an engine's function pointers and collects what the engine hands back.
 * Open sets the parameters and registers static callbacks that get the job as their user pointer;
 * EncodeFrames and EncodeAudio then push input, and Close brings out what is still held back. A
 * frame passed to the engine is only a picture number, which FillPicture turns into samples of the
 * pattern. Without a multiplexer the coded packets gather in the video and audio buffers; with one
 * they are forwarded to it, and MultiplexOut stores the joined stream.
 */
#include "tests/engines/EngineJob.h"

#include <cmath>
#include <cstring>

namespace zv::test {

StreamType StreamTypeOf(int mpegType) {
    switch (mpegType) {
    case 0: return {0, false, 0, 2};
    case 1: return {1, true, 0, 1};
    case 2: return {2, true, 1, 3};
    case 3: return {3, false, 16, 2};
    case 4: return {4, false, 17, 6};
    case 5: return {5, true, 1, 3};
    case 6: return {6, false, 18, 2};
    case 8: return {8, false, 16, 4};
    default: return {mpegType, false, 0, 1};
    }
}

// The pattern reads spec_ and not the parameter, which has been moved from by then; this relies on
// spec_ being declared before pattern_.
EngineJob::EngineJob(Engine& engine, JobSpec spec)
    : engine_(engine), spec_(std::move(spec)),
      pattern_{spec_.width, spec_.height, spec_.mpegType == 6 || spec_.chroma422} {}

EngineJob::~EngineJob() {
    if (!closed_) Close();
}

// Stops at the first call that fails. Contexts made up to that point stay in the members, and
// Close releases just those.
std::int32_t EngineJob::Open() {
    Engine& e = engine_;
    const StreamType type = StreamTypeOf(spec_.mpegType);
    videoContext_ = e.qdn_CreateVideoContext();
    if (!videoContext_) return -601;

    EngineVideoParams video{};
    EngineBitrateParams rate{};
    EngineInterlaceParams interlace{};
    EngineParamsRequest request{};
    request.tag[0] = 1, request.tag[1] = 2, request.tag[2] = 21, request.tag[3] = 7;
    request.video = &video;
    request.bitrate = &rate;
    request.interlace = &interlace;
    // Reading first fills the records with the engine's own values, so fields not touched below
    // keep valid defaults.
    if (std::int32_t r = e.qdn_GetVideoParametersEx(&request)) return r;
    video.w[EV_WIDTH] = spec_.width;
    video.w[EV_HEIGHT] = spec_.height;
    video.w[EV_CODING] = type.mpeg1 ? 1 : 0;
    video.w[EV_FRAME_RATE_CODE] = spec_.frameRateCode;
    if (spec_.bitRate) video.w[EV_BIT_RATE] = spec_.bitRate;
    video.w[EV_MPEG1_SYSTEM] = spec_.mpegType == 2 || spec_.mpegType == 5;
    if (type.mpeg1) video.w[EV_PROFILE] = 4, video.w[EV_LEVEL] = 8;
    request.application_type = type.applicationType;
    request.video_flags = QDN_FLAG_ME_MODE_OTHER;
    // Groups of one picture make the stream intra-only. This comes after the general settings, so
    // its rate replaces JobSpec::bitRate.
    if (spec_.mpegType == 6) {
        video.w[EV_FRAMES_IN_GROUP] = video.w[EV_FRAMES_IN_SUBGROUP] = 1;
        video.w[EV_LEVEL] = 2, video.w[EV_PROFILE] = 4, video.w[EV_IMX_MARKER] = 2;
        video.w[EV_BIT_RATE] = 50000000;
        rate.bit_rate_mode = 1;
        request.video_flags |= QDN_FLAG_NONLINEAR_QUANT;
    }
    if (spec_.adjust) spec_.adjust(request);
    if (std::int32_t r = e.qdn_SetVideoParametersEx(&request)) return r;
    e.qdn_SetSequenceHeaderMode(spec_.sequenceHeaderMode);
    e.qdn_SetClosedGOPmode(spec_.closedGopCount);
    // The engine keeps this job's address for its callbacks, so the job must stay where it is
    // until it is closed.
    if (std::int32_t r = e.qdn_SetInputFrameCB(&FillPicture, this)) return r;
    if (std::int32_t r = e.qdn_SetVideoOutputCB(&VideoOut, this)) return r;

    if (spec_.audio) {
        audioContext_ = e.qdn_CreateAudioContext();
        if (!audioContext_) return -701;
        EngineAudioParams params{spec_.audioMode, spec_.audioBitrateIndex, 16,
                                 spec_.audioMode == 0 ? 1 : 2, spec_.sampleRate};
        if (std::int32_t r = e.qdn_SetAudioParameters(&params)) return r;
        if (std::int32_t r = e.qdn_SetAudioOutputCB(&AudioOut, this)) return r;
    }
    if (std::int32_t r = e.qdn_BeginVideoEncode()) return r;
    if (spec_.audio) {
        if (std::int32_t r = e.qdn_BeginAudioEncode()) return r;
        audioBlockBytes_ = e.qdn_GetSizeOfAudioInputBlock();
    }
    if (spec_.multiplex) {
        multiplexContext_ = e.qdn_CreateMultiplexContext();
        e.qdn_SetCurrentMultiplexContext(multiplexContext_);
        e.qdn_BeginMultiplex();
        if (std::int32_t r = e.qdn_AddMultiplexOutputCB(&MultiplexOut, this)) return r;
        e.qdn_SetMultiplexParameter(0, type.multiplexKind);
        e.qdn_SetMultiplexParameter(10, 1);
        e.qdn_SetMultiplexParameter(3, 224);
        e.qdn_SetMultiplexParameter(7, 1);
        audioMux_ = e.qdn_GetAudioMultiplexFn();
        videoMux_ = e.qdn_GetVideoMultiplexFn();
    }
    return 0;
}

std::int32_t EngineJob::EncodeFrames(int first, int count) {
    for (int i = first; i < first + count; ++i) {
        // The frame is the address of the loop variable, valid only during this call; FillPicture
        // copies the number out of it. A result of 1, the end of a limited sequence, also stops
        // the loop.
        const std::int32_t r =
            engine_.qdn_EncodeVideoFrame(&i, pattern_.chroma422 ? QDN_PICTURE_422 : QDN_PICTURE_420, 0);
        if (r != 0) return r;
    }
    return 0;
}

// The time counts from the start of the job, not from the last call, and only whole blocks are
// sent. At 48,000 Hz, 0.5 s is 24,000 samples: 20 blocks of 1,152 go out and 960 samples wait for
// a later call with a larger time.
std::int32_t EngineJob::EncodeAudio(double seconds) {
    if (audioBlockBytes_ <= 0) return -1;
    const int channels = spec_.audioMode == 0 ? 1 : 2;
    const std::int64_t total = static_cast<std::int64_t>(seconds * spec_.sampleRate);
    const int blockSamples = audioBlockBytes_ / (2 * channels);
    std::vector<std::int16_t> block(static_cast<std::size_t>(blockSamples) * channels);
    while (audioSamplesSent_ + blockSamples <= total) {
        for (int s = 0; s < blockSamples; ++s) {
            const double t = static_cast<double>(audioSamplesSent_ + s) / spec_.sampleRate;
            const auto value = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * t));
            for (int c = 0; c < channels; ++c) block[static_cast<std::size_t>(s) * channels + c] = value;
        }
        // Counted before the call, so a block the engine refuses is not sent again.
        audioSamplesSent_ += blockSamples;
        if (std::int32_t r = engine_.qdn_EncodeAudioFrame(block.data(), audioBlockBytes_, 0)) return r;
    }
    return 0;
}

// Call it once: only the destructor looks at closed_. The callbacks still run in here, so the
// streams are complete only after it returns.
void EngineJob::Close() {
    closed_ = true;
    Engine& e = engine_;
    if (videoContext_) {
        e.qdn_CompleteVideoSequence(2);
        e.qdn_EndVideoEncode();
        e.qdn_DeleteVideoContext(videoContext_);
    }
    if (audioContext_) {
        e.qdn_EndAudioEncode();
        e.qdn_DeleteAudioContext(audioContext_);
    }
    if (multiplexContext_) {
        e.qdn_EndMultiplex();
        e.qdn_DeleteMultiplexContext(multiplexContext_);
    }
}

std::int32_t EngineJob::FillPicture(const std::uint8_t* frame, std::uint8_t* picture, void* user) {
    if (!frame || !picture) return -1;
    auto* job = static_cast<EngineJob*>(user);
    job->NoteCallbackThread();
    const Pattern& p = job->pattern_;
    // The engine's picture buffer is laid out in whole macroblocks: 200x90 becomes 208x96, which
    // sets the stride and the plane offsets. Only the pattern's own width and height are drawn;
    // the margin is left as it was.
    const int w16 = (p.width + 15) & ~15, h16 = (p.height + 15) & ~15;
    const std::size_t luma = static_cast<std::size_t>(w16) * h16;
    const std::size_t chroma = p.chroma422 ? luma / 2 : luma / 4;
    int index;
    std::memcpy(&index, frame, sizeof index);
    p.Fill(index, picture, picture + luma, picture + luma + chroma, w16, w16 / 2);
    return 0;
}

std::int32_t EngineJob::VideoOut(const std::uint8_t* data, std::int32_t bytes, void* user) {
    auto* job = static_cast<EngineJob*>(user);
    job->NoteCallbackThread();
    job->videoPackets_.push_back(bytes);
    // The multiplexer's answer goes back to the engine as this callback's result, so a refused
    // packet is reported to the encoder as well as recorded.
    if (job->videoMux_) {
        job->videoMuxResults_.push_back(job->videoMux_(data, bytes, job));
        return job->videoMuxResults_.back();
    }
    job->video_.insert(job->video_.end(), data, data + bytes);
    return 0;
}

std::int32_t EngineJob::AudioOut(const std::uint8_t* data, std::int32_t bytes, void* user) {
    auto* job = static_cast<EngineJob*>(user);
    job->NoteCallbackThread();
    if (job->audioMux_) return job->audioMux_(data, bytes, nullptr);
    job->audio_.insert(job->audio_.end(), data, data + bytes);
    return 0;
}

std::int32_t EngineJob::MultiplexOut(const std::uint8_t* data, std::int64_t bits, void* user) {
    auto* job = static_cast<EngineJob*>(user);
    job->NoteCallbackThread();
    job->multiplexBits_ += bits;
    job->multiplexed_.insert(job->multiplexed_.end(), data, data + bits / 8);
    return 0;
}

void EngineJob::NoteCallbackThread() {
    std::lock_guard<std::mutex> hold(threadsLock_);
    callbackThreads_.insert(std::this_thread::get_id());
}

std::set<std::thread::id> EngineJob::CallbackThreads() {
    std::lock_guard<std::mutex> hold(threadsLock_);
    return callbackThreads_;
}

}  // namespace zv::test
