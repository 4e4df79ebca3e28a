// The 16-bit status word of the MPEG-4 side: 0x0800 success, any negative
// value a failure, other non-negative values successes with a remark.
// Callers decide on the sign only and pass failures up unchanged.
#pragma once

#include <cstdint>

using Status = std::int16_t;

namespace status {

constexpr Status Word(std::uint16_t bits) { return static_cast<Status>(bits); }

inline constexpr Status kOk = Word(0x0800);
inline constexpr Status kAlreadyDone = Word(0x0801);       // commit twice, open twice
inline constexpr Status kNotCommitted = Word(0x0802);      // decommit of an uncommitted allocator
inline constexpr Status kArrayTooLong = Word(0x0805);      // handed to the bit reader's error report
inline constexpr Status kArrayTooShort = Word(0x0806);     // handed to the bit reader's error report
inline constexpr Status kNothingToRemove = Word(0x020B);   // temporary file without a name
inline constexpr Status kNoMemory = Word(0x8008);
inline constexpr Status kEndOfData = Word(0x8211);
inline constexpr Status kCannotOpenFile = Word(0x821B);
inline constexpr Status kAllocatorNotCommitted = Word(0x8800);
inline constexpr Status kBadProperties = Word(0x8801);
inline constexpr Status kAllocatorCommitted = Word(0x8802);
inline constexpr Status kBuffersOut = Word(0x8803);
inline constexpr Status kWrongState = Word(0x8804);        // missing object, null argument, not open
inline constexpr Status kBadArgument = Word(0x8805);
inline constexpr Status kNoStreamHeader = Word(0x8806);
inline constexpr Status kFileNotOpen = Word(0x8807);
inline constexpr Status kNoFileName = Word(0x8808);
inline constexpr Status kUnmappedResult = Word(0x8809);    // movie result outside the table; "FILE" command
// Movie-file results 1, -2 .. -8, -100, -500, -1000 in this order.
inline constexpr Status kMovieResult1 = Word(0x880A);
inline constexpr Status kMovieResultMinus2 = Word(0x880B);
inline constexpr Status kMovieResultMinus3 = Word(0x880C);
inline constexpr Status kMovieResultMinus4 = Word(0x880D);  // also: output routing refused the bytes
inline constexpr Status kMovieResultMinus5 = Word(0x880E);
inline constexpr Status kMovieResultMinus6 = Word(0x880F);
inline constexpr Status kMovieResultMinus7 = Word(0x8810);
inline constexpr Status kMovieResultMinus8 = Word(0x8811);
inline constexpr Status kMovieResultMinus100 = Word(0x8812);
inline constexpr Status kMovieResultMinus500 = Word(0x8813);
inline constexpr Status kMovieResultMinus1000 = Word(0x8814);
inline constexpr Status kNotImplemented = Word(0x8815);
inline constexpr Status kSceneEnded = Word(0x8816);         // scene text ends inside a construct
inline constexpr Status kNoBufferObject = Word(0x8817);     // allocator could not create a buffer
inline constexpr Status kNotCommandTag = Word(0x8818);
inline constexpr Status kNoRecordForm = Word(0x8819);
inline constexpr Status kIndexPastEnd = Word(0x881B);
inline constexpr Status kTagOutOfRange = Word(0x881C);
inline constexpr Status kCommandSyntax = Word(0x881D);
inline constexpr Status kPropertyNotFound = Word(0x8820);
inline constexpr Status kFileTooLarge = Word(0x8821);      // a write met the file-size limit

}  // namespace status

inline constexpr bool Failed(Status s) { return s < 0; }
inline constexpr bool Succeeded(Status s) { return s >= 0; }
// The low 16 bits of a wider result carry the word.
inline constexpr Status ToStatus(std::int32_t word) { return static_cast<Status>(word & 0xFFFF); }
