/*
 * Settles which plug-in file a command loads, testing candidates by stat and opening none of them.
 * pluginPath sends a --plugin value through findPlugin and otherwise asks defaultPluginPath; both
 * can fall back on the folder list that vstFolders builds anew from the environment at each call.
 * The first match ends either search, so the order of the folders is their precedence. A search
 * that finds nothing throws a Failure listing the folders it went through.
 */
#include "plugin_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "arguments.h"
#include "failure.h"
#include "text.h"

namespace cli {

namespace {

// stat follows symbolic links, so a link to a plug-in counts and a dangling one does not. Whether
// the file can be read or loaded is not tested.
bool isFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// An unset variable and an empty one look the same to the callers, which test with empty().
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void appendColonList(std::vector<std::string>& folders, const std::string& list) {
    std::size_t start = 0;
    // start may equal the size after a trailing colon; substr then gives an empty entry, which is
    // dropped. "/a::/b:" adds /a and /b only.
    while (start <= list.size()) {
        const auto colon = list.find(':', start);
        const std::string folder =
            list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty()) folders.push_back(folder);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
}

std::string executableFolder() {
    char path[4096];
    // readlink writes no terminator, so one byte is held back for it. On failure the empty result
    // makes defaultPluginPath leave out the folders beside the executable.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    path[length] = '\0';
    return folderOf(path);
}

// "bin/../plugin/x.so" as "plugin/x.so", for messages.
std::string tidy(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string joinFolders(const std::vector<std::string>& folders) {
    std::string text;
    for (const std::string& folder : folders) text += (text.empty() ? "" : ", ") + folder;
    return text;
}

}  // namespace

std::vector<std::string> vstFolders() {
    std::vector<std::string> folders;
    appendColonList(folders, environmentValue("VST_PATH"));
    appendColonList(folders, environmentValue("LXVST_PATH"));
    if (const std::string home = environmentValue("HOME"); !home.empty()) {
        folders.push_back(home + "/.vst");
        folders.push_back(home + "/.lxvst");
    }
    folders.push_back("/usr/local/lib/vst");
    folders.push_back("/usr/lib/vst");
    return folders;
}

std::string defaultPluginPath() {
    // Returned without looking for the file: a wrong path here does not fall through to the
    // folders below.
    if (const std::string given = environmentValue("VELMARIS_PLUGIN"); !given.empty()) return given;
    std::vector<std::string> candidates;
    if (const std::string folder = executableFolder(); !folder.empty()) {
        candidates.push_back(folder + "/" VELMARIS_BUILD_PLUGIN_DIR);
        candidates.push_back(folder + "/" VELMARIS_INSTALLED_PLUGIN_DIR);
        candidates.push_back(folder);
    }
    for (const std::string& folder : vstFolders()) candidates.push_back(folder);
    // Only the folders themselves are tested, not the ones inside them as in findPlugin.
    for (const std::string& folder : candidates)
        if (isFile(folder + "/" VELMARIS_PLUGIN_FILE))
            return tidy(folder + "/" VELMARIS_PLUGIN_FILE);
    throw Failure(Exit::pluginLoad, "cannot find " VELMARIS_PLUGIN_FILE
                                    ", the plug-in this velmaris belongs to (looked in " +
                                        joinFolders(candidates) + "); name one with --plugin");
}

std::string findPlugin(const std::string& nameOrPath) {
    if (nameOrPath.empty()) throw Failure(Exit::usage, "--plugin needs a file name");
    if (nameOrPath.find('/') != std::string::npos || isFile(nameOrPath)) return nameOrPath;
    // As hosts scan them: the folders and the folders in them, a few deep.
    std::vector<std::string> names = {nameOrPath};
    if (extensionOf(nameOrPath) != "so") names.push_back(nameOrPath + ".so");
    const std::vector<std::string> folders = vstFolders();
    for (const std::string& folder : folders) {
        for (const std::string& name : names)
            if (isFile(folder + "/" + name)) return folder + "/" + name;
        // With an error code the walk does not throw: a missing folder skips the loop, a failed
        // step ends it, and the next folder is tried.
        std::error_code error;
        std::filesystem::recursive_directory_iterator walk(
            folder, std::filesystem::directory_options::skip_permission_denied, error);
        for (const std::filesystem::recursive_directory_iterator end; !error && walk != end;
             walk.increment(error)) {
            // Entries directly in the folder have depth 0. Those at depth 3 are still tested but
            // not entered, so folder/a/b/c/x.so is found and anything deeper is not.
            if (walk.depth() >= 3) walk.disable_recursion_pending();
            for (const std::string& name : names)
                if (walk->path().filename() == name && isFile(walk->path().string()))
                    return walk->path().string();
        }
    }
    throw Failure(Exit::pluginLoad, nameOrPath + ": no such file here nor in the VST folders (" +
                                        joinFolders(folders) + ")");
}

std::string pluginPath(const Arguments& args) {
    return args.has("plugin") ? findPlugin(args.value("plugin")) : defaultPluginPath();
}

}  // namespace cli
