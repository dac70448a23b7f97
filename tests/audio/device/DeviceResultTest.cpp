/*
 * Checks DeviceResultMessage, which maps a numeric result code to a fixed text after the operation
 * name. Codes outside its table, including gaps such as 1 and 33 and negative values, fall back to
 * an "unknown error" text that carries the code.
 */
#include <gtest/gtest.h>

#include "audio/device/DeviceResult.h"

namespace orvane {
namespace {

TEST(DeviceResultTest, TextsOfTheTableAndUnknownCodes) {
    const struct {
        int Code;
        const char* Message;
    } cases[] = {
        {2, "WaveIn-Open The specified resource does not exist."},
        {4, "WaveIn-Open The specified resource is already in use."},
        {5, "WaveIn-Open The specified handle is invalid."},
        {6, "WaveIn-Open A suitable driver is not available to provide valid format selections."},
        {7, "WaveIn-Open The system is unable to allocate resources."},
        {10, "WaveIn-Open At least one flag is invalid."},
        {11, "WaveIn-Open At least one parameter is invalid."},
        {32, "WaveIn-Open Unsupported audio format."},
        {35, "WaveIn-Open The specified device does not support asynchronous operation."},
        {512, "WaveIn-Open The requested operation cannot be performed."},
        {513, "WaveIn-Open The conversion stream is already in use."},
        {514, "WaveIn-Open Cannot perform this action on a header that has not been prepared."},
        {1, "WaveIn-Open raised an unknown error (code #1)"},
        {33, "WaveIn-Open raised an unknown error (code #33)"},
        {-9999, "WaveIn-Open raised an unknown error (code #-9999)"},
    };
    // Texts are compared exactly, so the single space after the operation name and the final
    // period are part of what callers get.
    for (const auto& c : cases) EXPECT_EQ(DeviceResultMessage("WaveIn-Open", c.Code), c.Message);
}

}  // namespace
}  // namespace orvane
