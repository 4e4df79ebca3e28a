// Object-descriptor commands written in scene text, coded through the
// descriptor library's command classes into the object-descriptor stream:
//
//   UPDATE OD [ ObjectDescriptor { ... } ... ]      UPDATE ESD IN <odId> [ ES_Descriptor { ... } ... ]
//   UPDATE IPMPD [ IPMP_Descriptor { ... } ... ]    REMOVE OD [ <odId> ... ]
//   REMOVE ESD FROM <odId> [ <esId> ... ]           REMOVE IPMPD [ <ipmpId> ... ]
//
// A list is one element or "[" elements "]", commas optional; descriptors are
// read by the descriptor text input.
#pragma once

#include "FrameworkAPI/Status.h"

class SceneLexer;
class ODStreamEncoder;

// Called with the lexer on "UPDATE" or "REMOVE" (any other token: nothing
// read, 0x0800). Parses one command from the lexer and codes it into the
// encoder's access unit in progress. Returns 0x0800; 0x881d for an unknown
// kind after the keyword; 0x8008 when the command object cannot be made;
// the coding's failure. A command whose text gave errors (recorded in the
// lexer, which fails the compilation) is read to its end and not coded.
Status EncodeODCommand(SceneLexer& lexer, ODStreamEncoder& encoder);
