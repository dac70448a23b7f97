/*
 * Checks that each device fault has a fixed message after the operation name, that a library fault
 * reports its numeric code, and that only a default TDeviceError tests false.
 */
#include <gtest/gtest.h>

#include "audio/device/DeviceError.h"

namespace orvane {
namespace {

TEST(DeviceErrorTest, EachFaultHasItsTextAndLibraryFaultsTheirCode) {
    const struct {
        TDeviceError Error;
        const char* Message;
    } cases[] = {
        {TDeviceFault::NoDevice, "WaveIn-Open The specified resource does not exist."},
        {TDeviceFault::Busy, "WaveIn-Open The specified resource is already in use."},
        {TDeviceFault::BadFormat, "WaveIn-Open Unsupported audio format."},
        {TDeviceFault::NoMemory, "WaveIn-Open The system is unable to allocate resources."},
        {TDeviceFault::BadParameter, "WaveIn-Open At least one parameter is invalid."},
        {{TDeviceFault::Library, -9999}, "WaveIn-Open raised an unknown error (code #-9999)"},
    };
    for (const auto& c : cases) {
        // Every fault in the table, including the library one, must test true.
        EXPECT_TRUE(c.Error);
        EXPECT_EQ(DeviceErrorMessage("WaveIn-Open", c.Error), c.Message);
    }
    EXPECT_FALSE(TDeviceError{});
}

}  // namespace
}  // namespace orvane
