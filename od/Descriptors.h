// The object-descriptor library: descriptor records, the syntax classes with
// their catalogue and registry, record-to-syntax conversion and the
// descriptor serializer.
#pragma once

#include "od/CompareNoCase.h"
#include "od/DescriptorCatalogue.h"
#include "od/DescriptorRecord.h"
#include "od/DescriptorRegistry.h"
#include "od/DescriptorSerializer.h"
#include "od/RecordConversion.h"
#include "od/SyntaxClass.h"
