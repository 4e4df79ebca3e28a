/*
 * Translates the movie library's result codes into status words through one table, and stores
 * 32-bit values in the library's handles.
 */
#include "MP4Sink/MP4Movie.h"

#include <cstring>

namespace {

struct MovieResultEntry {
    MP4Result result;
    Status status;
};

constexpr MovieResultEntry kMovieResults[] = {
    {MP4_END_OF_DATA, status::kMovieResult1},
    {MP4_FILE_NOT_FOUND, status::kFileNotOpen},
    {MP4_BAD_PARAMETER, status::kMovieResultMinus2},
    {MP4_NO_MEMORY, status::kMovieResultMinus3},
    {MP4_IO_ERROR, status::kMovieResultMinus4},
    {MP4_TOO_LARGE, status::kMovieResultMinus5},
    {MP4_BAD_DATA, status::kMovieResultMinus6},
    {MP4_UNSUPPORTED_VERSION, status::kMovieResultMinus7},
    {MP4_INVALID_MEDIA, status::kMovieResultMinus8},
    {MP4_UNSUPPORTED_DATA_REFERENCE, status::kMovieResultMinus100},
    {MP4_WRONG_STATE, status::kMovieResultMinus500},
    {MP4_NOT_IMPLEMENTED, status::kMovieResultMinus1000},
};

}  // namespace

// Success is answered before the search because it has no row. A code without a row becomes
// kUnmappedResult, so a new one needs its own row to be told apart.
Status MovieResultToStatus(MP4Result result) {
    if (result == MP4_OK) return status::kOk;
    for (const MovieResultEntry& e : kMovieResults)
        if (e.result == result) return e.status;
    return status::kUnmappedResult;
}

// A handle points to the data pointer, hence the single dereference.
void StoreHandleWord(MP4Handle handle, std::uint32_t value) { std::memcpy(*handle, &value, sizeof value); }
