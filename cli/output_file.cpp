#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "failure.h"
#include "text.h"

namespace cli {

namespace {

// Temporary files still open when a signal ends the process are removed by
// the handler, so an interrupted render leaves nothing behind either.
constexpr int kMaxTemporaries = 4;
constexpr std::size_t kMaxPathBytes = 4096;
char temporaries[kMaxTemporaries][kMaxPathBytes];
volatile std::sig_atomic_t temporaryInUse[kMaxTemporaries];

extern "C" void removeTemporariesAndExit(int signalNumber) {
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (temporaryInUse[i]) unlink(temporaries[i]);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void installSignalHandlers() {
    static bool installed = false;
    if (installed) return;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signalNumber, removeTemporariesAndExit);
    installed = true;
}

void registerTemporary(const std::string& path) {
    for (int i = 0; i < kMaxTemporaries; ++i) {
        if (temporaryInUse[i] || path.size() >= kMaxPathBytes) continue;
        std::memcpy(temporaries[i], path.c_str(), path.size() + 1);
        temporaryInUse[i] = 1;
        return;
    }
}

void forgetTemporary(const std::string& path) {
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (temporaryInUse[i] && path == temporaries[i]) temporaryInUse[i] = 0;
}

// A temporary file's name says which process made it: ".NAME.velmaris-PID-XXXXXX".
std::string temporaryPrefix(const std::string& path) {
    return "." + baseName(path) + ".velmaris-";
}

// Temporary files for path that a process left when something no handler
// sees ended it (SIGKILL, a crash, a power cut). One is stale when no
// process of its PID runs here and nothing holds its lock, which its maker
// takes at once: the lock keeps the file of a process whose PID this
// machine does not show (another machine's, or another PID namespace's, on
// a shared folder).
void removeStaleTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::string prefix = temporaryPrefix(path);
    DIR* entries = opendir(folder.c_str());
    if (!entries) return;
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (end == name.c_str() + prefix.size() || *end != '-' || std::strlen(end) != 7 || pid <= 0)
            continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string stale = folder + "/" + name;
        const int descriptor = open(stale.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) continue;
        struct stat status {};
        if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == geteuid() && flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            unlink(stale.c_str());
        close(descriptor);
    }
    closedir(entries);
}

// Opens a new temporary file beside path, readable as an ordinary new file.
int openTemporaryBeside(const std::string& path, std::string& temporaryPath) {
    installSignalHandlers();
    removeStaleTemporaries(path);
    temporaryPath =
        folderOf(path) + "/" + temporaryPrefix(path) + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> name(temporaryPath.begin(), temporaryPath.end());
    name.push_back('\0');
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0)
        throw Failure(Exit::output,
                      "cannot write in " + folderOf(path) + ": " + std::strerror(errno));
    flock(descriptor, LOCK_EX | LOCK_NB);
    temporaryPath = name.data();
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    registerTemporary(temporaryPath);
    return descriptor;
}

// A file for bytes on their way to a stream: gone from the folder at once,
// so nothing is left whatever ends the process.
int openSpool() {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/velmaris-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int descriptor = mkstemp(buffer.data());
    if (descriptor < 0)
        throw Failure(Exit::output, "cannot make a spool file in " + folderOf(name) + ": " +
                                        std::strerror(errno));
    unlink(buffer.data());
    return descriptor;
}

// Where the symbolic link at path points, relative to its folder resolved;
// empty when path is no link.
std::string linkTarget(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return {};
    char text[kMaxPathBytes];
    const ssize_t length = readlink(path.c_str(), text, sizeof text - 1);
    if (length <= 0) return {};
    text[length] = '\0';
    return text[0] == '/' ? std::string(text) : folderOf(path) + "/" + text;
}

constexpr int kMaxLinkDepth = 40;

// A symbolic link's final target, which need not exist yet.
std::string followLinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        std::string next = linkTarget(current);
        if (next.empty()) return current;
        current = std::move(next);
    }
    throw Failure(Exit::output, path + ": too many levels of symbolic links");
}

// The folder's new entry on disk too, where the file system allows it.
void syncFolder(const std::string& folder) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    fsync(descriptor);
    close(descriptor);
}

void writeAll(int descriptor, const char* bytes, std::size_t count, const std::string& path) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t step = ::write(descriptor, bytes + done, count - done);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0)
            throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(step);
    }
}

// Everything in `from`, from its start, to `to`.
void copyFile(int from, int to, const std::string& path) {
    if (lseek(from, 0, SEEK_SET) != 0)
        throw Failure(Exit::output,
                      "cannot read back the spool file: " + std::string(std::strerror(errno)));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw Failure(Exit::output,
                          "cannot read back the spool file: " + std::string(std::strerror(errno)));
        if (got == 0) return;
        writeAll(to, buffer.data(), static_cast<std::size_t>(got), path);
    }
}

// The descriptors velmaris was started with, listed before it opens any of
// its own, so that /dev/fd/N never names a file velmaris opened itself.
std::vector<int> listOpenDescriptors() {
    std::vector<int> open;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return {-1};  // not known: any open descriptor counts
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (*end == '\0' && end != entry->d_name && number != dirfd(folder))
            open.push_back(static_cast<int>(number));
    }
    closedir(folder);
    return open;
}

const std::vector<int> startingDescriptors = listOpenDescriptors();

bool wasOpenAtStart(int descriptor) {
    if (startingDescriptors == std::vector<int>{-1}) return fcntl(descriptor, F_GETFD) >= 0;
    return std::find(startingDescriptors.begin(), startingDescriptors.end(), descriptor) !=
           startingDescriptors.end();
}

}  // namespace

int descriptorNamed(const std::string& path) {
    // /dev/stdout leads to /proc/self/fd/1, whose own link text ("pipe:[...]")
    // is no path: the name is recognised before that link is read.
    const std::string folders[] = {"/dev/fd/", "/proc/self/fd/",
                                   "/proc/" + std::to_string(getpid()) + "/fd/"};
    std::string current = path;
    for (int depth = 0; depth < kMaxLinkDepth && !current.empty(); ++depth) {
        for (const std::string& folder : folders) {
            if (current.compare(0, folder.size(), folder) != 0) continue;
            const std::string number = current.substr(folder.size());
            if (number.empty() || number.size() > 6 ||
                number.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const int descriptor = std::atoi(number.c_str());
            if (!wasOpenAtStart(descriptor) || fcntl(descriptor, F_GETFD) < 0)
                throw Failure(Exit::output, path + " names descriptor " + number +
                                                ", which velmaris was not given open");
            return descriptor;
        }
        current = linkTarget(current);
    }
    return -1;
}

bool writesToStandardOutput(const std::string& path) {
    return path == "-" || descriptorNamed(path) == STDOUT_FILENO;
}

void checkMayWrite(const std::string& path, bool overwrite) {
    if (path.empty()) throw Failure(Exit::usage, "an output file name is empty");
    if (path == "-" || descriptorNamed(path) >= 0) return;
    const std::string target = followLinks(path);
    struct stat status {};
    if (stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw Failure(Exit::output, path + " is a folder");
        if (!S_ISREG(status.st_mode)) return;  // a device or FIFO is written, not replaced
        if (!overwrite)
            throw Failure(Exit::output, path + " exists; use --overwrite to replace it");
    }
    if (access(folderOf(target).c_str(), W_OK | X_OK) != 0)
        throw Failure(Exit::output,
                      "cannot write in " + folderOf(target) + ": " + std::strerror(errno));
}

namespace {

// What a path comes to: the file (device and inode) where there is one, else
// the name it would get. A character device (/dev/null, a terminal) may be
// read and written at once, and written by every writer that names it by its
// path; a stream ("-", /dev/fd/N) takes one file's bytes.
struct FileIdentity {
    bool exists = false;
    bool characterDevice = false;
    bool stream = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool operator==(const FileIdentity& other) const {
        if (exists != other.exists) return false;
        return exists ? device == other.device && inode == other.inode : name == other.name;
    }
};

FileIdentity identityOf(const struct stat& status) {
    FileIdentity identity;
    identity.exists = true;
    identity.characterDevice = S_ISCHR(status.st_mode);
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    return identity;
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

FileIdentity identify(const std::string& path, bool written) {
    struct stat status {};
    int descriptor = -1;
    if (path == "-")
        descriptor = written ? STDOUT_FILENO : STDIN_FILENO;
    else if (written)
        descriptor = descriptorNamed(path);
    if (descriptor >= 0) {
        FileIdentity stream;
        if (fstat(descriptor, &status) == 0)
            stream = identityOf(status);
        else
            stream.name = "descriptor " + std::to_string(descriptor);
        stream.stream = true;
        return stream;
    }
    if (stat(path.c_str(), &status) == 0) return identityOf(status);
    // Not there yet: the name it will have, from its real folder.
    const std::string target = followLinks(path);
    FileIdentity missing;
    char folder[PATH_MAX];
    if (realpath(folderOf(target).c_str(), folder))
        missing.name = std::string(folder) + "/" + baseName(target);
    else
        missing.name = absolute(target);
    return missing;
}

std::string shown(const NamedPath& named) {
    return named.path == "-"
               ? named.role + " (standard " + (named.role == "IN" ? "input" : "output") + ")"
               : named.role + " (" + named.path + ")";
}

}  // namespace

void checkSeparateFiles(const std::vector<NamedPath>& written, const std::vector<NamedPath>& read) {
    std::vector<std::pair<const NamedPath*, FileIdentity>> outputs;
    for (const NamedPath& named : written) {
        if (named.path.empty()) continue;
        const FileIdentity identity = identify(named.path, true);
        if (identity.characterDevice && !identity.stream) continue;
        for (const auto& [earlier, seen] : outputs)
            if (seen == identity)
                throw Failure(Exit::usage, shown(*earlier) + " and " + shown(named) +
                                               " are one file; give each its own");
        outputs.emplace_back(&named, identity);
    }
    for (const NamedPath& named : read) {
        if (named.path.empty()) continue;
        const FileIdentity identity = identify(named.path, false);
        if (identity.characterDevice) continue;
        for (const auto& [output, seen] : outputs)
            if (seen == identity)
                throw Failure(Exit::usage, shown(*output) + " would replace " + shown(named) +
                                               ", which this command reads");
    }
}

OutputFile::OutputFile(const std::string& given, bool overwriteExisting)
    : path(given), overwrite(overwriteExisting) {
    checkMayWrite(path, overwrite);
    if (path == "-") {
        destination = STDOUT_FILENO;
    } else if (const int named = descriptorNamed(path); named >= 0) {
        // The shell opened it (> FILE, a pipe): written where it stands, as
        // standard output is.
        if ((fcntl(named, F_GETFL) & O_ACCMODE) == O_RDONLY)
            throw Failure(Exit::output, "cannot write " + path + ": it is open for reading only");
        destination = fcntl(named, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (destination < 0)
            throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(errno));
    } else {
        target = followLinks(path);
        struct stat status {};
        if (stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            destination = open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (destination < 0)
                throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(errno));
        } else if (stat(target.c_str(), &status) == 0 && status.st_nlink > 1) {
            mode = Mode::copyInPlace;
        }
    }
    if (destination >= 0) {
        // A file that seeks (/dev/null) takes libsndfile's writes directly;
        // a pipe gets the finished file.
        if (lseek(destination, 0, SEEK_CUR) >= 0) {
            mode = Mode::direct;
            fd = destination;
        } else {
            mode = Mode::spool;
            fd = openSpool();
        }
        return;
    }
    fd = openTemporaryBeside(target, temporaryPath);
    // A file replaced keeps its permissions, as one rewritten in place would.
    struct stat replaced {};
    if (stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        fchmod(fd, replaced.st_mode & 07777);
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() noexcept {
    if (fd >= 0 && fd != destination) close(fd);
    if (destination > STDERR_FILENO) close(destination);
    fd = destination = -1;
    if (!temporaryPath.empty()) {
        unlink(temporaryPath.c_str());
        forgetTemporary(temporaryPath);
        temporaryPath.clear();
    }
}

void OutputFile::fail(const std::string& reason) {
    discard();
    throw Failure(Exit::output, "cannot write " + path + ": " + reason);
}

void OutputFile::commit() {
    try {
        switch (mode) {
            case Mode::direct: break;
            case Mode::spool: copyFile(fd, destination, path); break;
            case Mode::copyInPlace: {
                // The links share the file: its bytes change, not its name.
                const int into = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (into < 0) fail(std::strerror(errno));
                copyFile(fd, into, path);
                const bool synced = fsync(into) == 0;
                if (close(into) != 0 || !synced) fail(std::strerror(errno));
                break;
            }
            case Mode::rename: {
                if (fsync(fd) != 0) fail(std::strerror(errno));
                const int closing = fd;
                fd = -1;
                if (close(closing) != 0) fail(std::strerror(errno));
                // Without overwrite a hard link refuses a file that appeared
                // since the start.
                if (!overwrite) {
                    if (link(temporaryPath.c_str(), target.c_str()) == 0) {
                        discard();
                        syncFolder(folderOf(target));
                        return;
                    }
                    if (errno == EEXIST)
                        throw Failure(Exit::output, path +
                                                        " appeared while rendering; not replaced "
                                                        "(use --overwrite)");
                    // Some file systems have no hard links: rename instead.
                }
                if (rename(temporaryPath.c_str(), target.c_str()) != 0) fail(std::strerror(errno));
                forgetTemporary(temporaryPath);
                temporaryPath.clear();
                syncFolder(folderOf(target));
                break;
            }
        }
    } catch (...) {
        discard();
        throw;
    }
    if (mode == Mode::direct && destination > STDERR_FILENO) {
        const int closing = destination;
        fd = destination = -1;
        if (close(closing) != 0)
            throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(errno));
    }
    discard();
}

std::string readWholeFile(const std::string& path, const std::string& kind) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw Failure(Exit::inputFile, path + " is a folder, not " + kind);
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw Failure(Exit::inputFile, path + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            close(descriptor);
            throw Failure(Exit::inputFile, "cannot read " + path + ": " + std::strerror(error));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(descriptor);
    return bytes;
}

void writeFileAtomically(const std::string& path, const std::string& bytes, bool overwrite) {
    OutputFile output(path, overwrite);
    try {
        writeAll(output.descriptor(), bytes.data(), bytes.size(), path);
    } catch (const Failure& failure) {
        output.fail(failure.what());
    }
    output.commit();
}

}  // namespace cli
