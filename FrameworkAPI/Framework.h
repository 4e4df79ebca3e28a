// The foundation framework of the MPEG-4 side.
#pragma once

#include "FrameworkAPI/ACBaseCodecs.h"
#include "FrameworkAPI/ACMap.h"
#include "FrameworkAPI/ACSList.h"
#include "FrameworkAPI/ACString.h"
#include "FrameworkAPI/ACTL.h"
#include "FrameworkAPI/Allocators.h"
#include "FrameworkAPI/Assert.h"
#include "FrameworkAPI/BufferObjects.h"
#include "FrameworkAPI/CodecProperties.h"
#include "FrameworkAPI/RefObject.h"
#include "FrameworkAPI/Status.h"
#include "FrameworkAPI/TempFileStream.h"
