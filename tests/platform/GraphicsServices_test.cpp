// The display services stand-in and the loader of the vendor's driver libraries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/DisplayServices.h"
#include "platform/VendorLibraries.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(DisplayServicesTest, AnswersTheScriptAndCountsCalls) {
  // A null script selects the default answers: display 0 with 480 by 272 pixels.
  platform::setDisplayScript(nullptr);
  EXPECT_EQ(platform::osGetDefaultDisplay(-1), 0);
  platform::DisplayInfo info{};
  EXPECT_EQ(platform::osGetDisplayInfo(0, &info), 0);
  EXPECT_EQ(info.width, 480);
  EXPECT_EQ(info.height, 272);
  EXPECT_EQ(platform::osGetDisplayInfo(1, &info), 55);  // not a display of this device
  EXPECT_EQ(platform::displayDefaultQueries(), 1u);
  // The refused query for display 1 counts as well.
  EXPECT_EQ(platform::displayInfoQueries(), 2u);

  platform::DisplayScript none;
  none.defaultDisplay = -1;
  platform::setDisplayScript(&none);
  EXPECT_EQ(platform::osGetDefaultDisplay(-1), -1);
  // Four distinct values, so that a failed query writing to the structure would be noticed.
  info = platform::DisplayInfo{1, 2, 3, 4};
  EXPECT_EQ(platform::osGetDisplayInfo(0, &info), 55);
  EXPECT_EQ(info.width, 1);  // left as it was
  platform::setDisplayScript(nullptr);
}

TEST(VendorLibrariesTest, OpensTheLibraryOfTheSettingOrOurFake) {
  // The libraries are closed before each change of GPU_VENDOR_EGL, so that the next lookup opens
  // by the new setting instead of using what an earlier one left.
  platform::closeVendorLibrariesForTesting();
  unsetenv("GPU_VENDOR_EGL");
  EXPECT_NE(std::string(platform::vendorLibraryPath(platform::VendorLibrary::kEgl))
                .find("libqj_fake_vendor_egl.so"),
            std::string::npos);
  EXPECT_NE(platform::vendorEntry(platform::VendorLibrary::kEgl, "verevGetDisplay"), nullptr);
  // Entries are looked up in the library only, never in the program.
  EXPECT_EQ(platform::vendorEntry(platform::VendorLibrary::kEgl, "main"), nullptr);
  // The fake library offers its entry under the name verevGetDisplay; the plain EGL name must not
  // be found through some other loaded library.
  EXPECT_EQ(platform::vendorEntry(platform::VendorLibrary::kEgl, "eglGetDisplay"), nullptr);

  platform::closeVendorLibrariesForTesting();
  setenv("GPU_VENDOR_EGL", "/nonexistent/libegl.so", 1);
  // Capturing has to start before the first failing lookup, because only that one writes the line.
  qjtest::LogCapture capture;
  EXPECT_EQ(platform::vendorEntry(platform::VendorLibrary::kEgl, "verevGetDisplay"), nullptr);
  // A different entry of the same library fails too, but without a second log line.
  EXPECT_EQ(platform::vendorEntry(platform::VendorLibrary::kEgl, "verevInitialize"), nullptr);
  std::vector<qjtest::LogLine> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);  // logged once
  EXPECT_EQ(lines[0].level, 0u);
  // rfind with position 0 is a test for a prefix; the reason after the colon is left unchecked.
  EXPECT_EQ(lines[0].text.rfind("Vendor library /nonexistent/libegl.so: ", 0), 0u);
  unsetenv("GPU_VENDOR_EGL");
  platform::closeVendorLibrariesForTesting();
}

}  // namespace
