// Where velmaris finds a plug-in: its own deliverable beside it (in the
// build tree or an installed prefix), or a name in the usual VST folders.
#pragma once

#include <string>
#include <vector>

namespace cli {

class Arguments;

// The folders a plug-in name is looked for in, in order: VST_PATH and
// LXVST_PATH (colon-separated), ~/.vst, ~/.lxvst, /usr/local/lib/vst,
// /usr/lib/vst.
std::vector<std::string> vstFolders();
// This build's deliverable: VELMARIS_PLUGIN when set, else the file beside
// this executable in the build tree or the installed layout, else the first
// in vstFolders(). Throws Failure(pluginLoad) saying where it looked.
std::string defaultPluginPath();
// --plugin's value: a path with a folder as it is; a bare name from the
// current folder, else from vstFolders(). Throws Failure(pluginLoad).
std::string findPlugin(const std::string& nameOrPath);
// --plugin when given, else the default.
std::string pluginPath(const Arguments& args);

}  // namespace cli
