/*
 * Opens one instance and checks the fixed fields of its record against literal values, independent
 * of the plug-in's own constants.
 */
#include <gtest/gtest.h>

#include "plugin_host.h"

namespace {

TEST(Entry, ReturnsARecordWithTheDeclaredLayout) {
    host::Library library(host::defaultPluginPath());
    host::Instance instance(library);
    const vst::AEffect* effect = instance.effect();
    EXPECT_EQ(effect->magic, vst::kEffectMagic);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->numParams, 3);
    EXPECT_EQ(effect->numPrograms, 0);
    EXPECT_EQ(effect->flags, 0x1030);
    // The codes of 'v', 'e', 'l' and 'm', first letter in the highest byte.
    EXPECT_EQ(effect->uniqueID, 0x76656C6D);
}

}  // namespace
