// Record-to-syntax conversion: the syntax object of a record's class with
// every record field copied into the member of the same name, and the child
// records it holds, points to or embeds converted with it. The record is only
// read; the result shares no memory with it.
#pragma once

#include "FrameworkAPI/Status.h"
#include "od/DescriptorRecord.h"
#include "od/SyntaxClass.h"

// *out = null first; on success the new object and 0x0800. 0x8805 for a
// record of no class (or class 51, whose SL packet header no syntax codes),
// a released record, or a pointer field naming a record of a class it does
// not hold; 0x8815 for class 36; 0x8008. On failure nothing is kept.
Status ConvertRecordToSyntax(SyntaxPtr* out, const DescriptorRecord* record);
