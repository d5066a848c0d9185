// The DLL's file properties, read as Windows Explorer reads them (Properties,
// Details): product, company, description and version.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Loads the version resource of the DLL named by VELMARIS_PLUGIN and compares its strings and its
// binary header with macros and literals. SetUp() copies the whole resource into data, and both
// text() and the tests query it there. The pointers they get back point into data, so it must not
// change while one is in use. A failed assertion in SetUp() keeps the test body from running.
class VersionResource : public testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("VELMARIS_PLUGIN");
        ASSERT_TRUE(path && *path);
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(path, &handle);
        ASSERT_GT(size, 0u) << path << " has no version resource";
        data.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, data.data()));
    }

    std::string text(const std::string& name) {
        void* value = nullptr;
        UINT length = 0;
        const std::string key = "\\StringFileInfo\\040904B0\\" + name;
        // A missing or empty field becomes an empty string, so the caller's comparison fails with
        // a readable message and no null pointer is read.
        if (!VerQueryValueA(data.data(), key.c_str(), &value, &length) || length == 0) return {};
        return static_cast<const char*>(value);
    }

    std::vector<char> data;
};

TEST_F(VersionResource, NamesTheProductItsMakerAndWhatTheFileIs) {
    EXPECT_EQ(text("ProductName"), "Velmaris");
    EXPECT_EQ(text("CompanyName"), "quillmoth");
    EXPECT_EQ(text("FileDescription"), VELMARIS_FILE_DESCRIPTION);
    EXPECT_EQ(text("OriginalFilename"), VELMARIS_FILE_NAME);
}

TEST_F(VersionResource, CarriesTheProjectsVersion) {
    EXPECT_EQ(text("FileVersion"), VELMARIS_VERSION);
    EXPECT_EQ(text("ProductVersion"), VELMARIS_VERSION);
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit parts, high word first: MS 0x00010002 and LS 0x00030000 read as
    // 1.2.3. The fourth part, the low word of LS, is not compared.
    const unsigned version[] = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                                HIWORD(fixed->dwFileVersionLS)};
    EXPECT_EQ(std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                  std::to_string(version[2]),
              VELMARIS_VERSION);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

}  // namespace
