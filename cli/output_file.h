// Files as velmaris writes them: a file reaches its name only when all of
// it has been written, so a failed run never leaves a partial one; and the
// whole of small files, read and written.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Where finished bytes go. A regular file (new, or replaced with overwrite)
// is written beside its name, flushed to disk and renamed into place; one
// with other hard links is copied into place so the links keep it; a
// symbolic link is followed to its target. A device or FIFO, "-" for
// standard output and a descriptor named as /dev/stdout or /dev/fd/N is
// written, never replaced: directly when it can seek, else from a spool file
// at the end.
class OutputFile {
public:
    // Throws Failure(output) when path may not be written.
    OutputFile(const std::string& path, bool overwrite);
    ~OutputFile();  // without commit(), removes what it wrote
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int descriptor() const noexcept { return fd; }
    // Flushes and moves or copies the bytes to their place. Throws
    // Failure(output).
    void commit();
    [[noreturn]] void fail(const std::string& reason);

private:
    enum class Mode { rename, copyInPlace, direct, spool };
    void discard() noexcept;

    std::string path;    // as given
    std::string target;  // the file it comes to, links followed
    std::string temporaryPath;
    bool overwrite = false;
    Mode mode = Mode::rename;
    int fd = -1;           // what is written
    int destination = -1;  // spool and direct: the device, FIFO or standard output
};

// The open descriptor that path names through /dev/stdout, /dev/fd/N or
// /proc/self/fd/N (links followed), which is written as it stands; -1 for
// any other path. Throws Failure(output) when that descriptor is not open.
int descriptorNamed(const std::string& path);
// "-", /dev/stdout and the like: what velmaris says then goes to stderr.
bool writesToStandardOutput(const std::string& path);
// The whole of a small file: a preset, a list of points. Throws
// Failure(inputFile), saying that a folder is not `kind` ("a preset file").
std::string readWholeFile(const std::string& path, const std::string& kind);
// Writes bytes to path as OutputFile does. Throws Failure(output).
void writeFileAtomically(const std::string& path, const std::string& bytes, bool overwrite);
// Throws Failure(output) when path is a regular file (links followed) and
// overwrite is not set, or a folder.
void checkMayWrite(const std::string& path, bool overwrite);

// A file a command names, with what the command calls it ("OUT",
// "--save-state"); an empty path is one not given.
struct NamedPath {
    std::string role;
    std::string path;
};
// Throws Failure(usage) when two of the written paths, or a written one and
// a read one, are one file, whatever overwrite says: one file by device and
// inode where it exists, else by its real folder and name, so that a link,
// "./" or another spelling is caught too. "-" and /dev/fd/N are the files
// behind the descriptors. A character device (/dev/null) takes any number of
// writes and is left out.
void checkSeparateFiles(const std::vector<NamedPath>& written,
                        const std::vector<NamedPath>& read = {});

}  // namespace cli
