// What the command-line tools write, and how they stop: outputs that never
// replace an input, a device, a FIFO or a link, and files that are complete
// or not there at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zv::tool {

// Why the file at path cannot be created or written ("" when it can); looks
// without creating anything.
std::string OutputFileProblem(const std::string& path);
// Why folder cannot be entered ("" when it can).
std::string FolderProblem(const std::string& folder);

// Device and inode name a file whatever path leads to it (links included).
bool SameFile(const std::string& a, const std::string& b);
// Whether the folder entry itself (a link not followed) is file (followed):
// replacing or removing the entry would take that file's name.
bool EntryIsFile(const std::string& entry, const std::string& file);

// The name a chain of symbolic links ends at: path itself when it is no link.
// That name need not exist. Empty, with *error set, for a loop or a link that
// cannot be read.
std::string FollowLinks(const std::string& path, std::string* error);

// ---- stop signals ---------------------------------------------------------------

// SIGINT and SIGTERM are noted for the tool to act on at a safe point; a
// second signal ends the tool at once. Blocking calls are interrupted (no
// restart), so a write to a FIFO nobody reads still stops.
void InstallStopHandlers();
// The stop signal received, 0 for none.
int StopSignal();
// While set, a stop signal ends the tool at once with 128 + the signal: for
// the stretches in which it has nothing to clean up.
void ExitAtOnceOnStop(bool atOnce);
const char* SignalName(int signal);

// Holds SIGINT and SIGTERM back while it lives, so that a few renames that
// belong together are done whole; a signal held back arrives afterwards.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
};

// ---- one output file ---------------------------------------------------------

// A regular file is written under a private name beside it and renamed over
// it at Commit, so it is either the old file or the whole new one. Anything
// else (a device, a FIFO, a name not there yet) is written in place, in
// order. A symbolic link is followed to its target and never replaced.
// Unless committed, Discard (and the destructor) removes what this wrote: the
// private file, or a file it created; a device or FIFO keeps what it took.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Why path cannot be written this way ("" when it can); creates nothing.
    static std::string Problem(const std::string& path);

    // Each returns "" or the reason it failed (strerror's text).
    std::string Open(const std::string& path);
    std::string Write(const void* bytes, std::size_t count);
    std::string Close();
    std::string Commit();
    void Discard();

private:
    std::string target_;     // the name the links end at
    std::string temporary_;  // the private name of a regular file's road
    int fd_ = -1;
    bool created_ = false;
    bool committed_ = false;
};

// ---- files put into a folder ---------------------------------------------------

// Files written under private names in a folder and put in place together at
// Commit, each by a rename (a link of that name is replaced, never followed).
// Unless committed, Discard (and the destructor) removes the private files,
// and the folder when Open made it.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder() { Discard(); }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Why folder cannot take the files ("" when it can); creates nothing.
    static std::string Problem(const std::string& folder);
    // Why a file cannot be put in folder under one of names ("" when each can):
    // a folder of that name stands in the way.
    static std::string EntriesProblem(const std::string& folder, const std::vector<std::string>& names);
    // The names in folder that stale() picks and that are not among keep.
    static std::vector<std::string> StaleNames(const std::string& folder,
                                               const std::function<bool(const std::string&)>& stale,
                                               const std::vector<std::string>& keep);

    // Each returns "" or the reason it failed.
    std::string Open(const std::string& folder);  // makes the folder when it is missing
    std::string Add(const std::string& name, const void* bytes, std::size_t count);
    // Puts every added file in place, then removes the stale names (files and
    // links only): those of an earlier run that this one did not write.
    std::string Commit(const std::vector<std::string>& stale);
    void Discard();

private:
    std::string folder_;
    std::vector<std::pair<std::string, std::string>> files_;  // name, private path
    bool made_ = false;
    bool committed_ = false;
};

}  // namespace zv::tool
