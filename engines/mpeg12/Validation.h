// The engine's validators: the parameters checked against the stream type
// they are meant for (VCD, SVCD, DVD, IMX, or MPEG's own profile and level
// limits), with one readable line per problem.
//
// ValidationReport as this engine fills it: NUL-terminated text, one line
// per problem, each ending in '\n'; a single line saying what the
// parameters conform to when nothing is wrong. The result is 0 when the
// parameters conform, else minus the number of problems.
#pragma once

#include "engines/mpeg12/AudioContext.h"
#include "engines/mpeg12/VideoContext.h"

#include "zarvel/zarvel.h"

#include <cstdint>

namespace zv::mpeg12 {

// video null: no video context.
std::int32_t ValidateVideo(const VideoContext* video, ValidationReport* report);
// The audio is judged for the application type of the video, when there is one.
std::int32_t ValidateAudio(const AudioContext* audio, const VideoContext* video,
                           ValidationReport* report);

}  // namespace zv::mpeg12
