// Hosts load a plug-in to scan it, unload it, and load it again later. The
// library must really unload (nothing pins it in memory) and come back
// working. Its own program: no other test may hold the library open.
#include <gtest/gtest.h>

#include <string>

#include "vst2_host.h"

namespace {

bool isLoaded(const std::string& path) {
    return host::SharedLibrary::isLoaded(path);
}

TEST(Unload, TheLibraryUnloadsAndLoadsAgain) {
    const std::string path = host::vst2::defaultPluginPath();
    ASSERT_FALSE(isLoaded(path));
    for (int round = 0; round < 3; ++round) {
        {
            host::vst2::Library library(path);
            host::vst2::Instance instance(library);
            instance.setParameter(0, 0.25f);
            EXPECT_EQ(instance.text(vst::effGetParamDisplay, 0), "0.250000");
            float in[2][32] = {}, out[2][32] = {};
            float* inputs[2] = {in[0], in[1]};
            float* outputs[2] = {out[0], out[1]};
            instance.processReplacing(inputs, outputs, 32);
            EXPECT_EQ(instance.close(), 1);
            EXPECT_TRUE(isLoaded(path));
        }
        EXPECT_FALSE(isLoaded(path)) << "round " << round << ": the library stayed in memory";
    }
}

}  // namespace
